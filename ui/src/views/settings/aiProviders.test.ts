import { describe, expect, it } from 'vitest';
import { StorageKeys } from '../../settings/settings';
import { autoOptionLabel, openAiFallbackModels, readOpenAiModelCache, tokenCapFromInput, writeOpenAiModelCache } from './aiProviders';

const HOUR = 60 * 60 * 1000;
const NOW = Date.UTC(2026, 2, 1, 12);

describe('the OpenAI model cache', () => {
  it.each([
    ['written 23 hours ago', JSON.stringify({ fetchedAt: NOW - 23 * HOUR, models: ['gpt-4.1', 'o3'] }), ['gpt-4.1', 'o3']],
    ['written exactly a day ago', JSON.stringify({ fetchedAt: NOW - 24 * HOUR, models: ['gpt-4.1'] }), ['gpt-4.1']],
    ['written 25 hours ago', JSON.stringify({ fetchedAt: NOW - 25 * HOUR, models: ['gpt-4.1'] }), null],
    ['missing', null, null],
    ['unparsable', '{"fetchedAt":', null],
    ['without a time', JSON.stringify({ models: ['gpt-4.1'] }), null],
    ['with models that are not a list', JSON.stringify({ fetchedAt: NOW, models: 'gpt-4.1' }), null],
  ])('%s reads as %j', (_, stored, expected) => {
    localStorage.clear();
    if (stored !== null) localStorage.setItem(StorageKeys.openaiModels, stored);
    expect(readOpenAiModelCache(NOW, localStorage)).toEqual(expected);
  });

  it('reads back what it wrote with the time of writing', () => {
    writeOpenAiModelCache(['gpt-4o', 'o4-mini'], NOW, localStorage);
    expect(JSON.parse(localStorage.getItem(StorageKeys.openaiModels)!)).toEqual({ fetchedAt: NOW, models: ['gpt-4o', 'o4-mini'] });
    expect(readOpenAiModelCache(NOW + HOUR, localStorage)).toEqual(['gpt-4o', 'o4-mini']);
  });
});

describe('the Auto option', () => {
  it.each([
    ['openai', ['o3-mini', 'gpt-4.1', 'gpt-4.1-mini'], [], 'Auto — gpt-4.1-mini (recommended)'],
    ['openai', openAiFallbackModels, [], 'Auto — gpt-4o-mini (recommended)'],
    ['openai', ['o3', 'gpt-5'], [], 'Auto — o3 (recommended)'],
    ['openai', [], [], 'Auto — gpt-4o-mini (recommended)'],
    ['anthropic', [], [], 'Auto — claude-sonnet-4-6 (recommended)'],
    ['ollama', [], ['llava:latest', 'llama3.2:latest'], 'Auto — llava:latest (recommended)'],
    ['ollama', openAiFallbackModels, [], 'No models — pull one with `ollama pull llama3.2`'],
  ])('%s with %j / %j reads %s', (provider, openAi, ollama, label) => {
    expect(autoOptionLabel(provider, { openAi, ollama })).toBe(label);
  });
});

describe('the token cap field', () => {
  it.each([
    ['12a345', 12345],
    ['', 0],
    ['100,000', 100000],
    ['10,000,000', 10_000_000],
    ['10000001', null],
    ['10,000,0001', null],
    ['99999999999999999999', null],
  ])('%j stores %j', (typed, cap) => {
    expect(tokenCapFromInput(typed)).toBe(cap);
  });
});
