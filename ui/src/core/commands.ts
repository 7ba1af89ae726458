// The core's commands with their arguments and results, and the records that cross the bridge in
// the JSON form the core writes and reads. invokeCommand takes only the names of `Commands`; the
// commands the page already calls but the core does not offer yet are kept apart in
// `PendingCommands` and called through invokePendingCommand / notifyPendingCommand.

// --- records

/** An application as the core names it (the source of a copy, a running or installed app). */
export interface InstalledApp {
  name: string;
  id: string;
  path: string | null;
}

/** One rule of the user's ignore list, stored in the settings and sent with every save. */
export interface IgnoredAppEntry {
  name: string;
  id: string;
  path: string | null;
  skipHistory: boolean;
  skipInlineIcon: boolean;
  iconBase64: string | null;
}

/** One history row, newest first. */
export interface HistoryItem {
  id: number;
  text: string;
  createdAt: string;
  sensitive: boolean;
  source: string;
  kind: string;
  thumb: string | null;
  width: number | null;
  height: number | null;
}

/** The answer of the two save commands (and of the page's own refusals). */
export interface SaveResult {
  kept: boolean;
  id: number | null;
  reason: string | null;
  rowCount: number;
}

/** Today's AI usage. */
export interface AiUsage {
  day: string;
  requests: number;
  inputTokens: number;
  outputTokens: number;
}

/** The monitor the capture overlay covers: its size in logical points and its scale. */
export interface OverlayMonitorInfo {
  logicalWidth: number;
  logicalHeight: number;
  scaleFactor: number;
}

/** A grab's answer: the PNG in Base64 and its size in pixels. */
export interface CaptureResult {
  pngBase64: string;
  width: number;
  height: number;
}

/** The clipboard text and the application in front when it was read. */
export interface ClipboardSnapshot {
  text: string;
  sourceApp: InstalledApp | null;
}

/**
 * read_clipboard_snapshot asked `since` a marker: the snapshot with the marker of what was read,
 * or only the marker when nothing changed. A null marker means changes cannot be seen.
 */
export type ClipboardSince = (ClipboardSnapshot & { marker: number | null }) | { unchanged: true; marker: number };

/** A small preview of the clipboard image with the full image's signature. */
export interface ImagePreview {
  dataUrl: string;
  signature: string;
}

/** An image action's answer with the picture that was sent (the PNG as a data URL). */
export interface ImageActionResult {
  result: string;
  thumbnailDataUrl: string;
}

/** The provider choice sent with every AI command; the core's default serves a missing Ollama address. */
export interface AiSettings {
  provider: string;
  model: string;
  translateTo: string;
  ollamaBaseUrl?: string;
}

/** What the framework's native file chooser is asked. */
export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface MessageDialogOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
}

/** What `plugin:updater|check` answers for a newer release: a core-held handle and its facts. */
export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson?: Record<string, unknown>;
}

/** A finished voice recording: whole seconds, the WAV file in Base64, its MIME type. */
export interface VoiceStopResult {
  durationSecs: number;
  audioBase64: string;
  mime: string;
}

/** What the session offers the program (X11 with XTEST and XInput2; a real X11 screen). */
export interface PermissionStatus {
  accessibility: boolean;
  screen_recording: boolean;
}

/** The signed-in account of the hosted service. */
export interface AccountStatus {
  email: string;
}

/** How a browser sign-in ended ("oauth-result"); `account` comes with "success". */
export interface OAuthResult {
  status: 'success' | 'error' | 'timeout' | 'canceled';
  message: string | null;
  account: AccountStatus | null;
}

/** Request options of the updater: headers as a list of [name, value] pairs. */
export interface UpdateRequestOptions {
  headers?: [string, string][];
  timeout?: number;
}

// --- commands

/** A command without arguments (the bridge sends `{}`). */
type NoArgs = Record<string, never>;

interface Command<Args, Result> {
  args: Args;
  result: Result;
}

/** The core's own commands. Optional arguments may also be null ("not given"). */
export interface CoreCommands {
  show_main_window: Command<NoArgs, null>;
  open_url: Command<{ url: string }, null>;
  save_history: Command<
    {
      text: string;
      sensitive: boolean;
      ignoredApps?: readonly IgnoredAppEntry[] | null;
      maxItems?: number | null;
      source?: string | null;
    },
    SaveResult
  >;
  list_history: Command<{ limit?: number | null }, HistoryItem[]>;
  delete_history_item: Command<{ id: number }, null>;
  clear_history: Command<NoArgs, null>;
  save_screenshot_history: Command<{ maxItems?: number | null; avoidDuplicates: boolean }, SaveResult>;
  load_screenshot_to_clipboard: Command<{ id: number }, null>;
  get_ai_usage: Command<NoArgs, AiUsage>;
  reset_ai_usage_today: Command<NoArgs, null>;
  write_clipboard: Command<{ text: string }, null>;
  /** With `since` (0 for none yet) the answer is a ClipboardSince. */
  read_clipboard_snapshot: Command<{ since?: number | null }, ClipboardSnapshot>;
  clipboard_image_preview: Command<NoArgs, ImagePreview | null>;
  clipboard_has_image_format: Command<NoArgs, boolean>;
  has_clipboard_image: Command<NoArgs, boolean>;
  fit_main_window: Command<{ height: number }, null>;
  get_platform: Command<NoArgs, string>;
  quit_app: Command<NoArgs, null>;
  list_installed_apps: Command<NoArgs, InstalledApp[]>;
  list_running_apps: Command<NoArgs, InstalledApp[]>;
  /** The icon of the application at `path`, as base64 PNG. */
  extract_app_icon: Command<{ path: string }, string>;
  set_locale: Command<{ locale: string }, null>;
  list_openai_models: Command<NoArgs, string[]>;
  /** The models installed on the Ollama server at `baseUrl`, in the server's order. */
  list_ollama_models: Command<{ baseUrl: string }, string[]>;
  run_ai_action: Command<
    { action: string; input: string; settings: AiSettings; instruction?: string | null; actionLabel?: string | null },
    string
  >;
  /** An action on the clipboard image; without an instruction the core's own applies. */
  run_image_ai_action: Command<
    { action: string; settings: AiSettings; instruction?: string | null },
    ImageActionResult
  >;
  /** The transcript of a voice note; `audioBase64` is the recording as the recorder hands it over. */
  run_audio_transcription: Command<
    { audioBase64: string; mimeType: string; settings: AiSettings; language?: string | null },
    string
  >;
  /** Probes the provider named in the settings; answers a status text. */
  test_ai_connection: Command<{ settings: AiSettings }, string>;
  /** The configured provider writes the instructions of an action from its name and purpose. */
  generate_action_instructions: Command<{ settings: AiSettings; actionName: string; actionHint: string }, string>;
  has_api_key: Command<{ provider: string }, boolean>;
  set_api_key: Command<{ provider: string; key: string }, null>;
  delete_api_key: Command<{ provider: string }, null>;
  /** E-mails a one-time code to the address, sent as given. */
  managed_request_code: Command<{ email: string }, null>;
  /** Signs in with the e-mailed code; tokens are kept even when the status query after it fails. */
  managed_verify_code: Command<{ email: string; code: string }, AccountStatus>;
  /**
   * Opens the browser sign-in ("azure" for Microsoft); answers once the page is asked to open. Emits
   * "oauth-authorize-url" (the URL), then exactly one "oauth-result" for a start that answered null.
   */
  managed_oauth_signin: Command<{ provider: 'google' | 'azure'; email?: string | null }, null>;
  /** Ends every browser sign-in waiting now ("canceled"). */
  managed_oauth_cancel: Command<NoArgs, null>;
  /** Whether a refresh token is stored; false in a build without a hosted service. */
  has_managed_session: Command<NoArgs, boolean>;
  managed_account_status: Command<NoArgs, AccountStatus>;
  /** Always answers null: the local session is forgotten even when the service cannot be told. */
  managed_sign_out: Command<NoArgs, null>;
  /** The browser sign-in providers the service offers; [] in a build without a hosted service. */
  managed_enabled_providers: Command<NoArgs, string[]>;
  /** False when the program was built without a hosted service to sign in to. */
  managed_service_configured: Command<NoArgs, boolean>;
  /** False when the program was built without an update channel (its packager updates it). */
  update_channel_configured: Command<NoArgs, boolean>;
  /** Arms the clipboard auto-clear after a copy. */
  note_clipboard_copy: Command<NoArgs, null>;
  /** The auto-clear delay in seconds; 0 turns it off. */
  set_clipboard_clear_secs: Command<{ secs: number }, null>;
  /** The main window's focus, for the clipboard auto-clear. */
  set_panel_open: Command<{ open: boolean }, null>;
  /** The main window's taskbar entry. */
  set_dock_icon_visible: Command<{ visible: boolean }, null>;
  /** The tray icon. */
  set_menu_bar_icon_visible: Command<{ visible: boolean }, null>;
  macos_permission_status: Command<NoArgs, PermissionStatus>;
  macos_request_accessibility: Command<NoArgs, boolean>;
  macos_request_screen_recording: Command<NoArgs, boolean>;
  voice_start_recording: Command<NoArgs, null>;
  voice_pause_recording: Command<NoArgs, null>;
  voice_resume_recording: Command<NoArgs, null>;
  /** The recording so far as a 16-bit PCM WAV file in Base64; ends the recording. */
  voice_stop_recording: Command<NoArgs, VoiceStopResult>;
  voice_cancel_recording: Command<NoArgs, null>;
  voice_recording_active: Command<NoArgs, boolean>;
  /** Shows the voice pill; `center` is accepted for callers that send it and changes nothing. */
  open_voice_pill: Command<{ center?: boolean | null }, null>;
  /** The voice pill's window size in logical pixels, as its page lays it out. */
  voice_set_size: Command<{ width: number; height: number }, null>;
  /** Opens the capture overlay; a failed opening arrives as "capture-error". */
  show_capture_overlay_command: Command<NoArgs, null>;
  /** Opens the capture overlay for the image palette, which opens after the grab. */
  show_capture_overlay_from_palette_command: Command<NoArgs, null>;
  get_overlay_monitor_info: Command<NoArgs, OverlayMonitorInfo>;
  /** The rectangle in logical points from the overlay's top-left corner. */
  capture_region_grab: Command<{ logicalX: number; logicalY: number; logicalW: number; logicalH: number }, CaptureResult>;
  capture_window_grab: Command<NoArgs, CaptureResult>;
  capture_fullscreen_grab: Command<NoArgs, CaptureResult>;
  capture_overlay_cancel: Command<NoArgs, null>;
  image_palette_hide: Command<NoArgs, null>;
  /** Logical pixels, whole numbers; clamped to 280..480 x 120..720. */
  image_palette_resize: Command<{ width: number; height: number }, null>;
  /** Registers the four global shortcuts; answers a status text for the Shortcuts pane. */
  set_global_shortcuts: Command<{ popup: string; inline: string; capture: string; voice: string }, string>;
  /** Switches the inline-mode shortcut's action on or off; it stays registered. */
  set_inline_shortcut_enabled: Command<{ enabled: boolean }, null>;
  /** The selection watcher's options; `ignoredApps` are lower-case names and ids of apps to stay away from. */
  update_watcher_config: Command<
    { inlineModeEnabled: boolean; inlineAutoShow: boolean; minTextLength: number; ignoredApps: string[] },
    null
  >;
  /** The last selection gesture's text; makes its application the inline paste-back target. */
  capture_selection_for_click: Command<NoArgs, string>;
  /** Writes the text and pastes it into the application the text came from. */
  popup_paste_back: Command<{ text: string }, null>;
  /** Pastes the text into the inline palette's source application and puts the clipboard back. */
  inline_paste_back: Command<{ text: string }, null>;
  /** Hands the text to the main window, hides the inline palette and brings the main window up. */
  open_main_with_selection: Command<{ text: string }, null>;
  /** Shows the inline icon near the selection's end (physical pixels); refused quietly while a palette is open. */
  inline_overlay_show_icon: Command<{ x: number; y: number; icon: string; hint: boolean }, null>;
  /** Grows the icon into the text palette where it is and gives the palette the keyboard. */
  inline_overlay_swap_to_palette: Command<{ selection: string; icon: string }, null>;
  /** Logical pixels, whole numbers; clamped to 160..640 x 80..720. */
  inline_resize: Command<{ width: number; height: number }, null>;
  inline_drag_begin: Command<NoArgs, null>;
  /** The pointer's offset from where the drag began, in physical pixels. */
  inline_drag_to: Command<{ dx: number; dy: number }, null>;
  inline_drag_note_end: Command<NoArgs, null>;
  inline_overlay_hide: Command<NoArgs, null>;
}

/** The framework's facility commands the page calls (granted to every window by the access rules). */
export interface FacilityCommands {
  /** Hides the calling window, or the one named by `label`. */
  'plugin:window|hide': Command<{ label?: string }, null>;
  /** Moves the calling window with the mouse button that is down in its page. */
  'plugin:window|start_dragging': Command<NoArgs, null>;
  'plugin:process|restart': Command<NoArgs, null>;
  'plugin:dialog|open': Command<{ options: OpenDialogOptions }, string | string[] | null>;
  /** The path the user chose to save to, or null when cancelled. */
  'plugin:dialog|save': Command<{ options: SaveDialogOptions }, string | null>;
  /** Writes a text file; only a path just chosen in the save dialog is accepted. */
  'plugin:fs|write_text_file': Command<{ path: string; contents: string }, null>;
  'plugin:autostart|is_enabled': Command<NoArgs, boolean>;
  'plugin:autostart|enable': Command<NoArgs, null>;
  'plugin:autostart|disable': Command<NoArgs, null>;
}

/**
 * Commands the page already calls but the core does not offer yet: until it does, a call rejects
 * ("Command … not found", "… not allowed by ACL" or "… is not supported"). Their shapes are what
 * the page sends and expects; answers are checked by the caller.
 */
export interface PendingCommands {
  'plugin:updater|check': Command<UpdateRequestOptions, UpdateMetadata | null>;
  'plugin:updater|download_and_install': Command<UpdateRequestOptions & { rid: number }, null>;
  'plugin:resources|close': Command<{ rid: number }, null>;
  'plugin:dialog|message': Command<
    MessageDialogOptions & { message: string; buttons: 'Ok' | 'YesNo' | 'OkCancel' },
    unknown
  >;
}

/**
 * Pending commands whose control (a button that opens them) the page leaves out until the core
 * offers them. Once one moves to CoreCommands its entry stops type-checking; dropping it shows the control.
 */
const HIDDEN_UNTIL_OFFERED: readonly PendingCommandName[] = [];

/** Whether the control that opens `name` belongs on the page: not while the command is held back above. */
export function controlShownFor(name: CommandName | PendingCommandName): boolean {
  return !(HIDDEN_UNTIL_OFFERED as readonly string[]).includes(name);
}

/** Every command the core offers today. */
export type Commands = CoreCommands & FacilityCommands;
export type CommandName = keyof Commands;
export type PendingCommandName = keyof PendingCommands;

type AnyCommands = Commands & PendingCommands;

/** The argument list of a command: the arguments may be left out when none is required. */
export type CommandArgs<K extends keyof AnyCommands> =
  NoArgs extends AnyCommands[K]['args'] ? [args?: AnyCommands[K]['args']] : [args: AnyCommands[K]['args']];

export type CommandResult<K extends keyof AnyCommands> = AnyCommands[K]['result'];
