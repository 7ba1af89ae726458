// Provider names as the interface shows them.
const PROVIDER_NAMES: Readonly<Record<string, string>> = {
  mock: 'Mock',
  managed: 'Parvelin Managed AI',
  openai: 'OpenAI',
  anthropic: 'Anthropic',
  ollama: 'Ollama',
};

/** The display name of a provider id; an unknown id is shown as it is. */
export function providerDisplayName(id: string): string {
  return PROVIDER_NAMES[id] ?? id;
}

/** The working overlay's provider line: the name, plus " · model" for the direct providers. */
export function providerLine(provider: string, model: string): string {
  const name = providerDisplayName(provider);
  const direct = provider === 'openai' || provider === 'anthropic' || provider === 'ollama';
  return direct && model.trim() !== '' ? `${name} · ${model}` : name;
}
