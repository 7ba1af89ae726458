import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { installFakeCore, removeFakeCore, type FakeCore } from '../test/fakeCore';
import { WithI18n, english, englishStatus } from '../test/i18nForTests';
import { ActionHeaderButtons, SCREENSHOT_BUTTON_SHOWN, VOICE_BUTTON_SHOWN } from './ActionHeaderButtons';

let core: FakeCore;
const setStatus = vi.fn();

beforeEach(() => {
  setStatus.mockReset();
  core = installFakeCore(async (command) => {
    throw `Command ${command} not found`;
  });
});
afterEach(() => removeFakeCore());

function mount(provider: string, shown?: boolean) {
  return render(
    <WithI18n>
      <ActionHeaderButtons provider={provider} setStatus={setStatus} showScreenshot={shown} showVoice={shown} />
    </WithI18n>,
  );
}

it('offers the screenshot and the voice pill once the core has both; none when told to hide them', () => {
  expect([SCREENSHOT_BUTTON_SHOWN, VOICE_BUTTON_SHOWN]).toEqual([true, true]);
  mount('openai');
  expect(screen.getAllByRole('button').map((b) => b.getAttribute('aria-label'))).toEqual([
    english('panel.takeScreenshot'),
    english('voice.recordButton'),
  ]);
});

it('renders nothing when both buttons are hidden', () => {
  const { container } = mount('openai', false);
  expect(container).toBeEmptyDOMElement();
});

it.each([
  ['openai', true],
  ['managed', true],
  ['anthropic', false],
  ['ollama', false],
])('voice with %s: enabled %s', (provider, enabled) => {
  mount(provider, true);
  const voice = screen.getByRole('button', { name: english('voice.recordButton') });
  expect(voice.hasAttribute('disabled')).toBe(!enabled);
  expect(voice).toHaveAttribute('data-tip', english(enabled ? 'voice.recordButton' : 'voice.needsProvider'));
});

it('names only OpenAI for voice where the program has no hosted service', async () => {
  core.invoke.mockImplementation(async (command) => {
    if (command === 'managed_service_configured') return false;
    throw `Command ${command} not found`;
  });
  mount('anthropic', true);
  await act(async () => {});
  expect(screen.getByRole('button', { name: english('voice.recordButton') })).toHaveAttribute('data-tip', english('voice.needsOpenAi'));
});

it('opens the voice pill and the capture overlay; a failed opening says why', async () => {
  mount('openai', true);
  fireEvent.click(screen.getByRole('button', { name: english('voice.recordButton') }));
  await act(async () => fireEvent.click(screen.getByRole('button', { name: english('panel.takeScreenshot') })));
  const opened = core.invoke.mock.calls.map(([c]) => c).filter((c) => c !== 'managed_service_configured');
  expect(opened).toEqual(['open_voice_pill', 'show_capture_overlay_command']);
  expect(setStatus.mock.calls.map(([line]) => englishStatus(line))).toContain(
    english('status.captureOverlayOpenFailed').replace('{{reason}}', 'Command show_capture_overlay_command not found'),
  );
});
