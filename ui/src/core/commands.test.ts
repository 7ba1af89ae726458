// The command map against the core's sources: every command it types is one the core names, and
// the core still lacks each pending command of its own (move it to CoreCommands once it has it).
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import type { CommandName, PendingCommandName } from './commands';

// Written out so the type check keeps these lists equal to the map: a name missing or extra fails it.
const IN_CORE: Record<CommandName, true> = {
  show_main_window: true,
  open_url: true,
  save_history: true,
  list_history: true,
  delete_history_item: true,
  clear_history: true,
  save_screenshot_history: true,
  load_screenshot_to_clipboard: true,
  get_ai_usage: true,
  reset_ai_usage_today: true,
  write_clipboard: true,
  read_clipboard_snapshot: true,
  clipboard_image_preview: true,
  clipboard_has_image_format: true,
  has_clipboard_image: true,
  fit_main_window: true,
  get_platform: true,
  quit_app: true,
  list_installed_apps: true,
  list_running_apps: true,
  extract_app_icon: true,
  set_locale: true,
  list_openai_models: true,
  list_ollama_models: true,
  run_ai_action: true,
  run_image_ai_action: true,
  run_audio_transcription: true,
  test_ai_connection: true,
  generate_action_instructions: true,
  has_api_key: true,
  set_api_key: true,
  delete_api_key: true,
  managed_request_code: true,
  managed_verify_code: true,
  managed_oauth_signin: true,
  managed_oauth_cancel: true,
  has_managed_session: true,
  managed_account_status: true,
  managed_sign_out: true,
  managed_enabled_providers: true,
  managed_service_configured: true,
  update_channel_configured: true,
  note_clipboard_copy: true,
  set_clipboard_clear_secs: true,
  set_panel_open: true,
  set_dock_icon_visible: true,
  set_menu_bar_icon_visible: true,
  macos_permission_status: true,
  macos_request_accessibility: true,
  macos_request_screen_recording: true,
  voice_start_recording: true,
  voice_pause_recording: true,
  voice_resume_recording: true,
  voice_stop_recording: true,
  voice_cancel_recording: true,
  voice_recording_active: true,
  set_global_shortcuts: true,
  set_inline_shortcut_enabled: true,
  update_watcher_config: true,
  capture_selection_for_click: true,
  open_voice_pill: true,
  voice_set_size: true,
  show_capture_overlay_command: true,
  show_capture_overlay_from_palette_command: true,
  get_overlay_monitor_info: true,
  capture_region_grab: true,
  capture_window_grab: true,
  capture_fullscreen_grab: true,
  capture_overlay_cancel: true,
  image_palette_hide: true,
  image_palette_resize: true,
  popup_paste_back: true,
  inline_paste_back: true,
  open_main_with_selection: true,
  inline_overlay_show_icon: true,
  inline_overlay_swap_to_palette: true,
  inline_resize: true,
  inline_drag_begin: true,
  inline_drag_to: true,
  inline_drag_note_end: true,
  inline_overlay_hide: true,
  'plugin:window|hide': true,
  'plugin:window|start_dragging': true,
  'plugin:process|restart': true,
  'plugin:dialog|open': true,
  'plugin:dialog|save': true,
  'plugin:fs|write_text_file': true,
  'plugin:autostart|is_enabled': true,
  'plugin:autostart|enable': true,
  'plugin:autostart|disable': true,
};
const NOT_YET_IN_CORE: Record<PendingCommandName, true> = {
  'plugin:updater|check': true,
  'plugin:updater|download_and_install': true,
  'plugin:resources|close': true,
  'plugin:dialog|message': true,
};

/** Every string literal of the core's C++ sources. */
function coreLiterals(): Set<string> {
  const src = join(import.meta.dirname, '..', '..', '..', 'src');
  const files = readdirSync(src, { recursive: true, encoding: 'utf8' }).filter((f) => /\.(cpp|hpp)$/.test(f));
  expect(files.length).toBeGreaterThan(10);
  const found = new Set<string>();
  for (const f of files) for (const m of readFileSync(join(src, f), 'utf8').matchAll(/"([^"\\\n]*)"/g)) found.add(m[1]!);
  return found;
}

const literals = coreLiterals();

it('names only commands the core names (its table, or the facility access rules)', () => {
  expect(Object.keys(IN_CORE).filter((name) => !literals.has(name))).toEqual([]);
});

// Facility commands are granted by name before the framework has them, so only the others are checked.
it('lists as pending only commands the core does not name yet', () => {
  const own = Object.keys(NOT_YET_IN_CORE).filter((name) => !name.startsWith('plugin:'));
  expect(own).toHaveLength(0);
  expect(own.filter((name) => literals.has(name))).toEqual([]);
});
