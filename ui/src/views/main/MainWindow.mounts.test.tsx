import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { FacilitiesContext } from '../../core/FacilitiesContext';
import { facilities } from '../../core/facilities';
import { installFakeCore, removeFakeCore } from '../../test/fakeCore';
import { WithI18n, english } from '../../test/i18nForTests';
import { MainWindow, type SettingsViewContext } from './MainWindow';

let settingsContext: SettingsViewContext | null;
let platform: string;

beforeAll(async () => {
  await import('../../core/updater');
});
beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  localStorage.setItem('parvelin:welcomeTour', '{"completed":true}');
  settingsContext = null;
  platform = 'linux';
  installFakeCore(async (command) => {
    switch (command) {
      case 'get_platform':
        return platform;
      case 'macos_permission_status':
        return { accessibility: false, screen_recording: true };
      case 'plugin:updater|check':
        return { rid: 1, currentVersion: '0.9.18', version: '0.9.19' };
      default:
        throw `Command ${command} not found`;
    }
  });
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeCore();
});

async function mount() {
  render(
    <WithI18n>
      <FacilitiesContext value={facilities}>
        <MainWindow
          renderSettingsView={(context) => {
            settingsContext = context;
            return <div className="settingsShell">{context.updateBanner}</div>;
          }}
        />
      </FacilitiesContext>
    </WithI18n>,
  );
  await act(async () => void (await vi.advanceTimersByTimeAsync(5_000)));
}

it('the panel starts with the update banner, then the permission card saying what the session lacks', async () => {
  await mount();
  const content = document.querySelector('.panelContent')!;
  expect(content.children[0]).toHaveClass('updateBanner');
  expect(content.children[0]!.textContent).toContain('Update 0.9.19 available');
  expect(content.querySelector('.updateBannerNotes')).toBeNull(); // the release has no notes
  expect(content.children[1]).toHaveClass('macPermCard');
  expect(content.children[1]!.textContent).toContain(english('macPermissions.introLinux'));
});

it('on another platform there is no permission card', async () => {
  platform = 'windows';
  await mount();
  expect(document.querySelector('.macPermCard')).toBeNull();
});

it('the settings view gets the same banner and the manual check with its checking flag', async () => {
  await mount();
  fireEvent.click(screen.getByRole('button', { name: english('panel.settingsTip') }));
  expect(document.querySelector('.settingsShell .updateBanner')).not.toBeNull();
  expect(settingsContext!.updates).toMatchObject({ supported: true, checking: false });
  act(() => settingsContext!.updates.checkNow());
  expect(settingsContext!.updates.checking).toBe(true);
  await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
  expect(settingsContext!.updates.checking).toBe(false);
});
