import { StrictMode, type ComponentType } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { facilities } from './facilities';
import { FacilitiesContext } from './FacilitiesContext';
import { CaptureOverlay } from '../views/capture/CaptureOverlay';
import { ImagePalette } from '../views/image-palette/ImagePalette';
import { InlineOverlay } from '../views/overlay/InlineOverlay';
import { MainWindow } from '../views/main/MainWindow';
import { VoicePill } from '../views/voice/VoicePill';

export interface WindowView {
  /** The class the style sheet keys on for this window's body, or null for the main window. */
  bodyClass: string | null;
  View: ComponentType;
}

// Exact, case-sensitive query values (Part 1.107); anything else is the main window.
const FLOATING_VIEWS: Record<string, WindowView> = {
  voice: { bodyClass: 'voice-pill-body', View: VoicePill },
  'image-palette': { bodyClass: 'image-palette-body', View: ImagePalette },
  capture: { bodyClass: 'capture-body', View: CaptureOverlay },
  overlay: { bodyClass: 'overlay-body', View: InlineOverlay },
};
const MAIN_VIEW: WindowView = { bodyClass: null, View: MainWindow };

/** The view for a `window` query value (null when the parameter is absent). */
export function selectWindowView(value: string | null): WindowView {
  return (value !== null && Object.hasOwn(FLOATING_VIEWS, value) ? FLOATING_VIEWS[value] : undefined) ?? MAIN_VIEW;
}

/**
 * Starts a window's page: marks the body for the window named by `?window=` in `search` and
 * renders its view into #root.
 */
export function startWindow(search: string, doc: Document = document): Root {
  const { bodyClass, View } = selectWindowView(new URLSearchParams(search).get('window'));
  if (bodyClass) doc.body.classList.add(bodyClass);

  // Seam for later issues, in this order before the first render (Part 1.107 steps 5-7): load
  // the stored settings and apply their theme, follow the system scheme, and (with the core)
  // listen for "theme-changed". The tooltip layer is rendered after the view.

  const container = doc.getElementById('root');
  if (!container) throw new Error('the page has no #root element');
  const root = createRoot(container);
  root.render(
    <StrictMode>
      <FacilitiesContext value={facilities}>
        <View />
      </FacilitiesContext>
    </StrictMode>,
  );
  return root;
}
