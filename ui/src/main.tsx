import './styles/fonts.css';
import './styles/index.css';
// The bridge belongs to the main bundle, which exports the command call to the lazy chunks.
// Without this import, code shared only by the chunks would become a fourth chunk.
import './core/bridge';
import { startWindow } from './app/windowBootstrap';

startWindow(window.location.search);
