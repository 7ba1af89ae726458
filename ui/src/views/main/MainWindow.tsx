import { memo, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useNoActionHost, type UseActionHost } from '../../actions/actionHost';
import type { ConfiguredAction } from '../../actions/catalog';
import type { AiUsage } from '../../actions/tokenCap';
import { useConfiguredActions } from '../../actions/useConfiguredActions';
import { useConfirm, type Confirm } from '../../components/ConfirmModal';
import { TopBar } from '../../components/TopBar';
import { useWindowAutoHeight } from '../../components/WindowAutoHeight';
import { errorText, hasCore, invokeCommand } from '../../core/bridge';
import { FacilitiesContext } from '../../core/FacilitiesContext';
import { usePlatformInfo, type PlatformInfo } from '../../core/platform';
import { useCoreEvent } from '../../core/useCoreEvent';
import { ActivityStrip } from '../../history/ActivityStrip';
import { InputSection } from '../../history/InputSection';
import type { HistoryItem } from '../../history/types';
import { useHistoryCapture } from '../../history/useHistoryCapture';
import { changeUiLanguage } from '../../i18n/i18n';
import { statusMessage, statusText, type SetStatus, type StatusLine } from '../../i18n/statusLine';
import { useEffectiveSettings } from '../../settings/hostedService';
import { useMainSettings, type UpdateSettings } from '../../settings/mainSettings';
import type { AppSettings, ThemeSetting } from '../../settings/settings';
import { oppositeTheme } from '../../theme/theme';
import { useThemeSync } from '../../theme/useThemeSync';
import type { AccountStatus } from '../../core/commands';
import type { UpdateCheck } from '../settings/AboutPane';
import { useSettingsActions, type SettingsActions } from '../settings/useSettingsActions';
import { AccountControl } from './AccountControl';
import { HistoryPanel } from './HistoryPanel';
import { MacPermCard } from './MacPermCard';
import { SignInBanner } from './SignInBanner';
import { SignInOverlay } from './SignInOverlay';
import { UpdateBanner } from './UpdateBanner';
import { useUpdateChecker } from './updateChecker';
import { useAccount } from './useAccount';
import { WelcomeTour } from './WelcomeTour';
import { forgetWelcomeTour, welcomeTourShouldOpen } from './welcomeTourModel';
import { useInputSensitive } from './useInputSensitive';
import { useMainKeyboard } from './useMainKeyboard';
import { useMainView, type SettingsTab } from './useMainView';
import { resultWordCount } from './wordCount';

const COPIED_MS = 1200;

// The window renders again for every state change of its own; these skip it when their props hold.
const TopBarMemo = memo(TopBar);
const InputSectionMemo = memo(InputSection);
const ActivityStripMemo = memo(ActivityStrip);
const UpdateBannerMemo = memo(UpdateBanner);
const MacPermCardMemo = memo(MacPermCard);
const SignInOverlayMemo = memo(SignInOverlay);

/** Handed to the settings view while it shows. */
export interface SettingsViewContext {
  settings: AppSettings;
  updateSettings: UpdateSettings;
  setThemeSetting: (value: ThemeSetting) => void;
  setColorTheme: (value: string) => void;
  tab: SettingsTab;
  setTab: (tab: SettingsTab) => void;
  /** Applies an empty change, says "Settings saved." and returns to the panel. */
  save: () => void;
  close: () => void;
  setStatus: SetStatus;
  confirm: Confirm;
  firstRun: boolean;
  /** The outcome of set_global_shortcuts at start and of later changes, for the Shortcuts pane. */
  shortcutStatus: StatusLine;
  /** The operations behind the panes, kept for the window's life. */
  actions: SettingsActions;
  platform: PlatformInfo;
  /** The About pane's manual update check; left out while the program cannot update itself. */
  updateCheck?: UpdateCheck;
  /** Replays the welcome tour from the About pane; left out while there is no tour. */
  replayTour?: () => void;
  /** The update banner, shown first in the settings view too. */
  updateBanner: ReactNode;
  /** For the About pane's update button (shown only when supported). */
  updates: { supported: boolean; checking: boolean; checkNow: () => void };
  /** Opens the welcome tour again at its first step, on the panel. */
  replayWelcomeTour: () => void;
  /** Today's AI usage, for the AI tab. */
  aiUsage: AiUsage;
  /** The configured actions in catalogue order, as shown. */
  configuredActions: readonly ConfiguredAction[];
  /** Whether the program offers the hosted service at all (its account and provider). */
  hostedServiceOffered: boolean;
  /** The main window's hosted-service account (null while signed out). */
  appManagedStatus: AccountStatus | null;
  onOpenSignIn: () => void;
  onSignOut: () => void;
}

export interface MainWindowProps {
  /** The AI action area (catalogue, runner, image watch, result panel, working overlay). */
  useActionHost?: UseActionHost;
  /** The settings view; without it the settings button stays on the panel. */
  renderSettingsView?: (context: SettingsViewContext) => ReactNode;
}

/** The main window: top bar, the panel (history, input, actions, activity) or settings, footer. */
export function MainWindow({ useActionHost = useNoActionHost, renderSettingsView }: MainWindowProps) {
  const { t } = useTranslation();
  const [status, setStatus] = useState<StatusLine>('Ready');
  // Said once the start-up clipboard load has set its own status, which would replace it at once.
  const [startupLoad] = useState(() => {
    let resolve = () => {};
    const promise = new Promise<void>((done) => (resolve = done));
    return { promise, resolve };
  });
  // The key check lives in the action area, created below: a late binding, like the image check.
  const providerCheck = useRef<() => void>(() => {});
  const onApiKeyMigrated = useCallback(() => {
    providerCheck.current();
    void startupLoad.promise.then(() => setStatus(statusMessage('status.apiKeyMigrated')));
  }, [startupLoad]);
  const main = useMainSettings({ onApiKeyMigrated });
  const { updateSettings, firstRun } = main;
  // What the window shows and sends: a stored "managed" runs on OpenAI where there is no service.
  const settings = useEffectiveSettings(main.settings);
  const { effectiveTheme, setThemeSetting, setColorTheme } = useThemeSync(settings.theme, settings.colorTheme, updateSettings);
  const { confirm, confirmModal } = useConfirm();
  const { view, setView, tab, setTab } = useMainView();
  const account = useAccount();
  const signedIn = account.status !== null;
  const { openDialog: openSignIn, signOut, refresh: reloadAccountStatus } = account;
  const onSignOut = useCallback(() => void signOut(), [signOut]);
  const platform = usePlatformInfo();
  const updates = useUpdateChecker({ autoCheckUpdates: settings.autoCheckUpdates, facilities: useContext(FacilitiesContext) });
  const [tourOpen, setTourOpen] = useState(welcomeTourShouldOpen);
  const [tourRun, setTourRun] = useState(0);
  const closeTour = useCallback(() => setTourOpen(false), []);
  const replayWelcomeTour = useCallback(() => {
    forgetWelcomeTour();
    setTourRun((run) => run + 1);
    setTourOpen(true);
    setView('panel');
  }, [setView]);

  const [input, setInput] = useState('');
  const [result, setResult] = useState('');
  const historyQueryRef = useRef('');
  const filteredHistoryRef = useRef<readonly HistoryItem[]>([]);
  const [searchExpanded, setSearchExpanded] = useState(false);
  const [showScreenRecording, setShowScreenRecording] = useState(false);
  const [inputCopied, setInputCopied] = useState(false);
  const [shortcutStatus, setShortcutStatus] = useState<StatusLine>('');
  // Usage lives in the action area, created below: a late binding, like the key check.
  const usageReload = useRef<() => void>(() => {});
  const reloadAiUsage = useCallback(() => usageReload.current(), []);
  const onProviderSetupChanged = useCallback(() => providerCheck.current(), []);
  const settingsActions = useSettingsActions({
    settings,
    updateSettings,
    setStatus,
    setShortcutStatus,
    firstRun,
    platform,
    confirm,
    reloadAiUsage,
    onProviderSetupChanged,
  });
  const searchRef = useRef<HTMLInputElement>(null);
  const topbarRef = useRef<HTMLElement>(null);
  const panelContentRef = useRef<HTMLDivElement>(null);
  const footerRef = useRef<HTMLElement>(null);

  // The image watch lives in the action area, which needs the capture pipeline: a late binding.
  const imageCheck = useRef<(force: boolean) => void>(() => {});
  const refreshHasClipboardImage = useCallback((force: boolean) => imageCheck.current(force), []);

  const capture = useHistoryCapture({ settings, input, setInput, setResult, setStatus, confirm, refreshHasClipboardImage });
  const { lastClipboardRef, lastLoadedHistoryTextRef, saveScreenshot } = capture;

  const inputSensitive = useInputSensitive(input);

  const openSettings = useCallback(
    (onTab?: SettingsTab) => {
      if (!renderSettingsView) return;
      const next = onTab ?? (signedIn ? tab : 'AI');
      if (next !== tab) setTab(next);
      setView('settings');
    },
    [renderSettingsView, signedIn, tab, setTab, setView],
  );
  const openAiSettings = useCallback(() => openSettings('AI'), [openSettings]);

  const onCaptureComplete = useCallback(() => {
    if (settings.historyEnabled) saveScreenshot().catch(() => {});
  }, [settings.historyEnabled, saveScreenshot]);

  const host = useActionHost({
    settings,
    updateSettings,
    input,
    setInput,
    result,
    setResult,
    setStatus,
    confirm,
    inputSensitive,
    capture,
    onCaptureComplete,
    openAiSettings,
    openSignIn: account.serviceOffered ? openSignIn : undefined,
    reloadAccountStatus,
  });
  imageCheck.current = host.refreshHasClipboardImage;
  providerCheck.current = host.refreshProviderSetup;
  usageReload.current = host.refreshAiUsage;

  const loadTextCard = useCallback(
    (text: string) => {
      lastLoadedHistoryTextRef.current = text;
      setInput(text);
    },
    [lastLoadedHistoryTextRef],
  );
  const pickImageCard = useCallback(
    (id: number) => {
      invokeCommand('load_screenshot_to_clipboard', { id })
        .then(() => imageCheck.current(true))
        .catch(() => {});
    },
    [],
  );

  const [historyIndex, setHistoryIndex] = useMainKeyboard({
    view,
    filteredRef: filteredHistoryRef,
    textActionIds: host.textActionIds,
    inputSensitive,
    needsProviderSetup: host.needsProviderSetup,
    actionShortcuts: settings.actionShortcuts,
    runAction: host.runAction,
    loadTextCard,
    pickImageCard,
    setStatus,
  });

  // Events of the core.
  useCoreEvent<unknown>('open-with-selection', ({ payload }) => {
    if (typeof payload !== 'string' || payload === '') return;
    setInput(payload);
    setResult('');
    setView('panel');
    setStatus(statusMessage('status.selectionReceived'));
  });
  useCoreEvent<unknown>('clipboard-self-write', ({ payload }) => {
    lastClipboardRef.current = typeof payload === 'string' ? payload : '';
  });
  useCoreEvent<unknown>('capture-error', ({ payload }) => {
    if (typeof payload === 'string' && payload.includes('Screen Recording permission')) setShowScreenRecording(true);
  });

  // Focus reports for the auto-clear, and the start-up calls, once.
  const started = useRef(false);
  useEffect(() => {
    if (!hasCore()) return;
    const report = (open: boolean) => void invokeCommand('set_panel_open', { open }).catch(() => {});
    const onFocus = () => report(true);
    const onBlur = () => report(false);
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    if (!started.current) {
      started.current = true;
      report(document.hasFocus());
      void capture.refreshClipboard().finally(startupLoad.resolve);
      capture.refreshHistory().catch(() => {});
      const shortcuts = {
        popup: settings.globalShortcut,
        inline: settings.inlineShortcut,
        capture: settings.captureShortcut,
        voice: settings.voiceShortcut,
      };
      invokeCommand('set_global_shortcuts', shortcuts).then(
        // The core's answer names the four as it took them (trimmed); said in the interface's language.
        () =>
          setShortcutStatus(
            statusMessage('status.shortcutsRegistered', {
              panel: shortcuts.popup.trim(),
              inline: shortcuts.inline.trim(),
              capture: shortcuts.capture.trim(),
              voice: shortcuts.voice.trim(),
            }),
          ),
        (reason: unknown) => setShortcutStatus(errorText(reason)),
      );
      if (settings.voicePillAutoShow) void invokeCommand('open_voice_pill').catch(() => {});
    }
    return () => {
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
    };
    // Start-up reads the settings as loaded; later changes have their own hooks.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The status names the open settings tab. Leaving the view puts back the status it replaced,
  // unless something the settings did has reported since.
  const statusRef = useRef(status);
  statusRef.current = status;
  const beforeSettings = useRef<StatusLine | null>(null);
  const tabStatus = useRef<StatusLine | null>(null);
  // Before paint, so the footer never shows the tab's name under the panel.
  useLayoutEffect(() => {
    if (view === 'settings') {
      beforeSettings.current ??= statusRef.current;
      tabStatus.current = statusMessage('status.settingsTab', { tab: t(`settings.tabs.${tab}`) });
      setStatus(tabStatus.current);
    } else if (beforeSettings.current !== null) {
      if (statusRef.current === tabStatus.current) setStatus(beforeSettings.current);
      beforeSettings.current = null;
    }
  }, [view, tab, t]);

  // The copy button's check mark.
  useEffect(() => {
    if (!inputCopied) return;
    const timer = window.setTimeout(() => setInputCopied(false), COPIED_MS);
    return () => window.clearTimeout(timer);
  }, [inputCopied]);

  const onCopyInput = useCallback(async () => {
    if (input === '') return;
    lastClipboardRef.current = input;
    try {
      await invokeCommand('write_clipboard', { text: input });
      if (settings.clipboardClearSeconds > 0) void invokeCommand('note_clipboard_copy').catch(() => {});
      setStatus(statusMessage('status.copied'));
      setInputCopied(true);
    } catch (reason) {
      setStatus(statusMessage('status.genericError', { detail: errorText(reason) }));
    }
  }, [input, lastClipboardRef, settings.clipboardClearSeconds, t]);

  const clearDisabled = input === '' && result === '' && host.imagePreview === null;
  const onClearInputAndResult = useCallback(() => {
    setInput('');
    setResult('');
    lastLoadedHistoryTextRef.current = null;
    if (host.imagePreview) host.dismissImagePreview(host.imagePreview.signature);
    setStatus(statusMessage('status.cleared'));
  }, [host, lastLoadedHistoryTextRef, t]);

  const onOpenSearch = useCallback(() => {
    setSearchExpanded(true);
    if (settings.historyCardsCollapsed) updateSettings({ historyCardsCollapsed: false });
  }, [settings.historyCardsCollapsed, updateSettings]);
  useEffect(() => {
    if (searchExpanded) searchRef.current?.focus();
  }, [searchExpanded]);
  const onCollapseSearch = useCallback(() => setSearchExpanded(false), []);

  const onSelectItem = useCallback(
    (position: number, text: string) => {
      setHistoryIndex(position);
      loadTextCard(text);
    },
    [setHistoryIndex, loadTextCard],
  );

  const { deleteHistoryItem } = capture;
  const onDeleteItem = useCallback((id: number) => void deleteHistoryItem(id), [deleteHistoryItem]);

  // Card tags name an action as it is shown now: the user's label, or the built-in one translated.
  const { actions: configuredActions, actionById } = useConfiguredActions(settings.actions);
  const actionLabelFor = useCallback((id: string) => actionById.get(id)?.label, [actionById]);

  const onSelectLanguage = useCallback(
    (code: string) => {
      updateSettings({ language: code });
      void changeUiLanguage(code);
    },
    [updateSettings],
  );
  const onToggleTheme = useCallback(() => setThemeSetting(oppositeTheme(effectiveTheme)), [setThemeSetting, effectiveTheme]);
  const onCopyInputClick = useCallback(() => void onCopyInput(), [onCopyInput]);
  const { historyEnabled, historyCardsCollapsed } = settings;
  const onToggleHistory = useCallback(() => updateSettings({ historyEnabled: !historyEnabled }), [updateSettings, historyEnabled]);
  const onToggleCards = useCallback(
    () => updateSettings({ historyCardsCollapsed: !historyCardsCollapsed }),
    [updateSettings, historyCardsCollapsed],
  );
  const { refreshClipboard, clearOsClipboard, cleanAllHistory } = capture;
  const onRefreshClipboard = useCallback(() => void refreshClipboard(), [refreshClipboard]);
  const onClearOsClipboard = useCallback(() => void clearOsClipboard(), [clearOsClipboard]);
  const onCleanAll = useCallback(() => void cleanAllHistory(), [cleanAllHistory]);
  const onToggleSettings = useCallback(() => {
    if (view === 'settings') setView('panel');
    else openSettings();
  }, [view, setView, openSettings]);

  useWindowAutoHeight(topbarRef, panelContentRef, footerRef, [
    settings.historyEnabled,
    settings.historyCardsCollapsed,
    capture.history.length,
    host.imagePreview !== null,
    host.textSectionExpanded,
    settings.actionDisplay,
    result !== '',
    settings.language,
    view,
    effectiveTheme,
    updates.state.phase,
    signedIn,
    account.bannerDismissed,
    account.serviceOffered,
  ]);

  const updateBanner = <UpdateBannerMemo {...updates} />;
  const words = resultWordCount(result);
  const settingsContext: SettingsViewContext = {
    settings,
    updateSettings,
    setThemeSetting,
    setColorTheme,
    tab,
    setTab,
    save: () => {
      updateSettings({});
      setStatus(statusMessage('status.settingsSaved'));
      setView('panel');
    },
    close: () => setView('panel'),
    setStatus,
    confirm,
    firstRun,
    shortcutStatus,
    actions: settingsActions,
    platform,
    updateBanner,
    updates: { supported: updates.updatesSupported, checking: updates.state.phase === 'checking', checkNow: updates.checkNow },
    replayWelcomeTour,
    updateCheck: updates.updatesSupported
      ? { checking: updates.state.phase === 'checking', check: updates.checkNow, fromInstaller: updates.state.phase === 'noChannel' }
      : undefined,
    replayTour: replayWelcomeTour,
    aiUsage: host.aiUsage,
    configuredActions,
    hostedServiceOffered: account.serviceOffered,
    appManagedStatus: account.status,
    onOpenSignIn: openSignIn,
    onSignOut,
  };
  const { clearNeedsSignIn } = host;
  const { signedIn: keepSignIn } = account;
  const onSignedIn = useCallback(
    (status: AccountStatus) => {
      keepSignIn(status);
      clearNeedsSignIn();
    },
    [keepSignIn, clearNeedsSignIn],
  );
  const { serviceOffered, status: accountStatus } = account;
  // A stable element while the account holds, so the memoised top bar skips other renders.
  const accountControl = useMemo(
    () => (serviceOffered ? <AccountControl status={accountStatus} onSignIn={openSignIn} onSignOut={onSignOut} /> : null),
    [serviceOffered, accountStatus, openSignIn, onSignOut],
  );

  return (
    <main className="main-window shell" data-view="main" data-density={view === 'panel' ? 'compact' : 'comfortable'}>
      <TopBarMemo
        topbarRef={topbarRef}
        activeTab={view}
        language={settings.language}
        effectiveTheme={effectiveTheme}
        onSelectLanguage={onSelectLanguage}
        onToggleTheme={onToggleTheme}
        onToggleSettings={onToggleSettings}
        accountControl={accountControl}
      />
      {view === 'settings' && renderSettingsView ? (
        renderSettingsView(settingsContext)
      ) : (
        <section className="panel">
          <div className="panelContent" ref={panelContentRef}>
            {updateBanner}
            {platform.isMacOS || platform.isLinux ? (
              <MacPermCardMemo showScreenRecording={showScreenRecording} linux={platform.isLinux} />
            ) : null}
            {account.serviceOffered && !signedIn && !account.bannerDismissed ? (
              <SignInBanner onSignIn={openSignIn} onDismiss={account.dismissBanner} />
            ) : null}
            <HistoryPanel
              queryRef={historyQueryRef}
              filteredRef={filteredHistoryRef}
              historyEnabled={historyEnabled}
              historyCardsCollapsed={historyCardsCollapsed}
              timestampFormat={settings.historyTimestampFormat}
              history={capture.history}
              searchExpanded={searchExpanded}
              searchRef={searchRef}
              historyIndex={historyIndex}
              clearDisabled={clearDisabled}
              actionLabelFor={actionLabelFor}
              onOpenSearch={onOpenSearch}
              onCollapseSearch={onCollapseSearch}
              onToggleEnabled={onToggleHistory}
              onToggleCards={onToggleCards}
              onRefreshClipboard={onRefreshClipboard}
              onClearOsClipboard={onClearOsClipboard}
              onCleanAll={onCleanAll}
              onClearInputAndResult={onClearInputAndResult}
              onSelectItem={onSelectItem}
              onSelectImageItem={pickImageCard}
              onSelectIndex={setHistoryIndex}
              onDeleteItem={onDeleteItem}
            />
            <InputSectionMemo
              input={input}
              inputCopied={inputCopied}
              hasImagePreview={host.imagePreview !== null}
              textSectionExpanded={host.textSectionExpanded}
              sensitive={inputSensitive}
              needsProviderSetup={host.needsProviderSetup}
              provider={settings.provider}
              onInputChange={setInput}
              onCopyInput={onCopyInputClick}
              onToggleTextSection={host.toggleTextSection}
              onOpenAiSettings={openAiSettings}
            />
            {host.actionsArea}
            {host.resultPanel}
            {settings.showRecentActivity ? (
              <ActivityStripMemo recentEvents={capture.recentEvents} onClear={capture.clearRecentEvents} />
            ) : null}
          </div>
        </section>
      )}
      <footer ref={footerRef}>
        <span className="footerStatus" role="status">
          {statusText(status, t)}
        </span>
        {view === 'panel' && words > 0 ? <span className="footerWords">{t('panel.wordCount', { count: words })}</span> : null}
      </footer>
      {host.running ? host.workingOverlay : null}
      {confirmModal}
      <SignInOverlayMemo open={account.dialogOpen} onClose={account.closeDialog} onSignedIn={onSignedIn} />
      {tourOpen ? (
        <WelcomeTour
          key={tourRun}
          onClose={closeTour}
          shortcuts={{ panel: settings.globalShortcut, inline: settings.inlineShortcut }}
          onSignIn={openSignIn}
          // Without a hosted service the tour has no sign-in step either.
          signedIn={signedIn || !account.serviceOffered}
        />
      ) : null}
    </main>
  );
}
