import { act, fireEvent, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WithI18n, english } from '../test/i18nForTests';
import { useConfirm, type Confirm, type ConfirmRequest } from './ConfirmModal';

let confirm: Confirm;
function Host() {
  const service = useConfirm();
  useEffect(() => {
    confirm = service.confirm;
  });
  return service.confirmModal;
}

// Stands for the main window's own key handling (it hides the window on Escape).
const windowKeys: string[] = [];
const onWindowKey = (e: KeyboardEvent) => windowKeys.push(e.key);

beforeEach(() => {
  windowKeys.length = 0;
  window.addEventListener('keydown', onWindowKey);
  render(
    <WithI18n>
      <Host />
    </WithI18n>,
  );
});
afterEach(() => window.removeEventListener('keydown', onWindowKey));

function ask(request: ConfirmRequest = { message: 'Delete all?' }) {
  let answer: Promise<boolean> = Promise.resolve(false);
  act(() => {
    answer = confirm(request);
  });
  const settled = vi.fn();
  answer.then(settled);
  return { answer, settled };
}

const key = (target: Element, k: string) => fireEvent.keyDown(target, { key: k });

describe('answers', () => {
  it.each([
    ['Enter while Cancel has the focus', () => key(screen.getByText(english('common.cancel')), 'Enter'), true],
    ['Escape', () => key(document.body, 'Escape'), false],
    ['a click on the confirm button', () => fireEvent.click(document.querySelector('.confirmModalConfirm')!), true],
    ['a click on Cancel (Space on a focused Cancel)', () => fireEvent.click(document.querySelector('.confirmModalCancel')!), false],
    ['a click on the overlay', () => fireEvent.click(document.querySelector('.confirmModalOverlay')!), false],
  ])('%s', async (_name, act_, expected) => {
    const { answer } = ask();
    if (_name.startsWith('Enter')) (screen.getByText(english('common.cancel')) as HTMLElement).focus();
    act(act_);
    await expect(answer).resolves.toBe(expected);
    expect(document.querySelector('.confirmModal')).toBeNull();
  });
});

it('keeps Enter and Escape from every other key handler, and lets other keys through', async () => {
  const { answer } = ask();
  act(() => {
    key(document.body, '1');
    key(document.body, ' ');
  });
  expect(windowKeys).toEqual(['1', ' ']);
  act(() => key(document.body, 'Escape'));
  await answer;
  expect(windowKeys).toEqual(['1', ' ']);
  act(() => key(document.body, 'Escape')); // closed: the window hears it again
  expect(windowKeys).toEqual(['1', ' ', 'Escape']);
});

it('leaves the request pending on a click inside the box', async () => {
  const { settled } = ask();
  act(() => {
    fireEvent.click(document.querySelector('.confirmModalMessage')!);
  });
  await Promise.resolve();
  expect(settled).not.toHaveBeenCalled();
  expect(document.querySelector('.confirmModal')).not.toBeNull();
});

it('shows default labels, the title, focus on confirm, and the danger class', () => {
  ask({ message: 'Reset?', danger: true });
  const dialog = screen.getByRole('dialog');
  expect(dialog).toHaveAccessibleName(english('common.confirmTitle'));
  expect(dialog).toHaveAttribute('aria-modal', 'true');
  expect(document.querySelector('.confirmModalCancel')).toHaveTextContent(english('common.cancel'));
  const ok = document.querySelector('.confirmModalConfirm')!;
  expect(ok).toHaveTextContent(english('common.ok'));
  expect(ok).toHaveClass('danger');
  expect(document.activeElement).toBe(ok);
  expect(english('common.ok')).toBe('OK');
  expect(english('common.cancel')).toBe('Cancel');
});

it('uses given labels, no danger class, and renders the message as text', () => {
  ask({ message: '<img src=x onerror=alert(1)>', confirmLabel: 'Remove', cancelLabel: 'Keep' });
  expect(document.querySelector('.confirmModalConfirm')).toHaveTextContent('Remove');
  expect(document.querySelector('.confirmModalConfirm')).not.toHaveClass('danger');
  expect(document.querySelector('.confirmModalCancel')).toHaveTextContent('Keep');
  expect(document.querySelector('.confirmModalMessage')!.textContent).toBe('<img src=x onerror=alert(1)>');
  expect(document.querySelector('.confirmModal img')).toBeNull();
});

it('answers a first request with false when a second one comes', async () => {
  const first = ask({ message: 'first' });
  const second = ask({ message: 'second' });
  await expect(first.answer).resolves.toBe(false);
  expect(document.querySelector('.confirmModalMessage')).toHaveTextContent('second');
  act(() => key(document.body, 'Enter'));
  await expect(second.answer).resolves.toBe(true);
});
