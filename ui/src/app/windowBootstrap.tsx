import { StrictMode, type ComponentType } from 'react';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { TooltipLayer } from '../components/TooltipLayer';
import { startLanguage } from '../i18n/i18n';
import { loadSettings } from '../settings/settings';
import { startTheme } from '../theme/theme';
import { facilities } from '../core/facilities';
import { FacilitiesContext } from '../core/FacilitiesContext';
import { CaptureOverlay } from '../views/capture/CaptureOverlay';
import { ImagePalette } from '../views/image-palette/ImagePalette';
import { InlineOverlay } from '../views/overlay/InlineOverlay';
import { MainWindow, type SettingsViewContext } from '../views/main/MainWindow';
import { aiPanes } from '../views/settings/aiPanes';
import { SettingsView } from '../views/settings/SettingsView';
import { useActionHost } from '../actions';
import { VoicePill } from '../views/voice/VoicePill';

export interface WindowView {
  /** The class the style sheet keys on for this window's body, or null for the main window. */
  bodyClass: string | null;
  View: ComponentType;
}

// Exact, case-sensitive query values; anything else is the main window.
const FLOATING_VIEWS: Record<string, WindowView> = {
  voice: { bodyClass: 'voice-pill-body', View: VoicePill },
  'image-palette': { bodyClass: 'image-palette-body', View: ImagePalette },
  capture: { bodyClass: 'capture-body', View: CaptureOverlay },
  overlay: { bodyClass: 'overlay-body', View: InlineOverlay },
};
// The main window with its AI action area (a stable hook, so it never changes between renders).
function MainWithActions() {
  return <MainWindow useActionHost={useActionHost} renderSettingsView={renderSettingsView} />;
}
function renderSettingsView(context: SettingsViewContext) {
  return <SettingsView context={context} extraPanes={aiPanes(context)} />;
}
const MAIN_VIEW: WindowView = { bodyClass: null, View: MainWithActions };

/** The view for a `window` query value (null when the parameter is absent). */
export function selectWindowView(value: string | null): WindowView {
  return (value !== null && Object.hasOwn(FLOATING_VIEWS, value) ? FLOATING_VIEWS[value] : undefined) ?? MAIN_VIEW;
}

/**
 * Starts a window's page: marks the body for the window named by `?window=` in `search` and
 * renders its view into #root.
 */
export function startWindow(search: string, doc: Document = document): Root {
  // Language first (the library, lang/dir, set_locale, "language-changed"), then the body class,
  // then the stored theme with its listeners, all before the first render.
  const { i18n } = startLanguage(loadSettings().language, { doc });
  const { bodyClass, View } = selectWindowView(new URLSearchParams(search).get('window'));
  if (bodyClass) doc.body.classList.add(bodyClass);
  startTheme(loadSettings, doc.defaultView ?? window);

  const container = doc.getElementById('root');
  if (!container) throw new Error('the page has no #root element');
  const root = createRoot(container);
  // Rendered while the bundle runs, not in a later task: the page's load, which lets the core
  // start the other windows' pages in the same web process, then follows a filled document.
  flushSync(() =>
    root.render(
      <StrictMode>
        <I18nextProvider i18n={i18n}>
          <FacilitiesContext value={facilities}>
            <View />
            <TooltipLayer />
          </FacilitiesContext>
        </I18nextProvider>
      </StrictMode>,
    ),
  );
  return root;
}
