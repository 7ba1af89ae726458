import { afterEach, expect, it } from 'vitest';
import { ask, confirm, message, save } from './dialog';
import { installFakeCore, removeFakeCore } from '../test/fakeCore';

afterEach(() => removeFakeCore());

it('save, message, ask and confirm reach the dialog facility', async () => {
  const core = installFakeCore(async () => true);
  await save({ title: 't' });
  await message('hi');
  await expect(ask('sure?')).resolves.toBe(true);
  await expect(confirm('ok?', { kind: 'warning' })).resolves.toBe(true);
  expect(core.invoke.mock.calls).toEqual([
    ['plugin:dialog|save', { options: { title: 't' } }],
    ['plugin:dialog|message', { message: 'hi', buttons: 'Ok' }],
    ['plugin:dialog|message', { message: 'sure?', buttons: 'YesNo' }],
    ['plugin:dialog|message', { message: 'ok?', kind: 'warning', buttons: 'OkCancel' }],
  ]);
});
