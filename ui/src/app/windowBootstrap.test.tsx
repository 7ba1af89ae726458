import { act } from '@testing-library/react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { handlerCount, installFakeCore, removeFakeCore } from '../test/fakeCore';
import { translationTables } from '../i18n/i18n';
import { selectWindowView, startWindow } from './windowBootstrap';

let root: Root | undefined;

beforeEach(() => {
  document.body.className = '';
  document.body.innerHTML = '<div id="root"></div>';
});

afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  document.body.className = '';
  document.body.innerHTML = '';
});

function start(search: string) {
  act(() => {
    root = startWindow(search, document);
  });
  return document.querySelector('#root > [data-view]');
}

describe('?window= selects the view and the body class', () => {
  it.each([
    ['?window=voice', 'voice', 'voice-pill-body', 'voice-pill', false],
    ['?window=image-palette', 'image-palette', 'image-palette-body', 'image-palette', false],
    ['?window=capture', 'capture', 'capture-body', 'capture-overlay', false],
    ['?window=overlay', 'overlay', 'overlay-body', 'inline-overlay', true],
  ])('%s -> %s view, body class %s', (search, view, bodyClass, className, empty) => {
    const el = start(search);
    expect(el).toHaveAttribute('data-view', view);
    expect(el).toHaveClass(className);
    expect(el?.childElementCount === 0).toBe(empty);
    expect(document.body.className).toBe(bodyClass);
    expect(document.querySelectorAll('#root > *')).toHaveLength(1);
  });

  it.each(['?window=VOICE', '?window=Overlay', '?window=foo', '?window=', '?window=main', '?window=constructor', '', '?other=voice'])(
    '%j -> main view, no body class',
    (search) => {
      const el = start(search);
      expect(el).toHaveAttribute('data-view', 'main');
      expect(el).toHaveClass('main-window');
      expect(document.body.className).toBe('');
    },
  );
});

it('selectWindowView treats a missing parameter as the main window', () => {
  expect(selectWindowView(null).bodyClass).toBeNull();
  expect(selectWindowView('toString').bodyClass).toBeNull();
});

it('fails clearly when the page has no #root', () => {
  document.body.innerHTML = '';
  expect(() => startWindow('', document)).toThrow('#root');
});

describe('the first render', () => {
  afterEach(() => {
    localStorage.clear();
    removeFakeCore();
  });

  it('happens at once, in the stored language and theme, after telling the core; mounts the tooltip layer', async () => {
    localStorage.setItem('parvelin:settings', JSON.stringify({ theme: 'dark', colorTheme: 'forest', language: 'fa' }));
    const core = installFakeCore();
    root = startWindow('?window=voice', document); // no act(): the view is rendered before this returns
    const html = document.documentElement;
    expect([html.lang, html.dir, html.dataset.theme, html.dataset.palette]).toEqual(['fa', 'rtl', 'dark', 'forest']);
    const voice = translationTables.fa?.voice as Record<string, string>;
    expect(document.querySelector('.voicePillTitle')).toHaveTextContent(voice.title ?? 'missing');
    expect(core.invoke).toHaveBeenCalledWith('set_locale', { locale: 'fa' });
    await act(async () => {});
    await vi.waitFor(() => expect(handlerCount(core, 'theme-changed')).toBeGreaterThan(0));
    expect(handlerCount(core, 'language-changed')).toBeGreaterThan(0);
    const tip = document.querySelector('[data-view="voice"]')!;
    tip.setAttribute('data-tip', 'hello');
    act(() => {
      (tip as HTMLElement).dispatchEvent(new FocusEvent('focusin', { bubbles: true }));
    });
    expect(document.querySelector('.tipPill')).toHaveTextContent('hello');
  });
});
