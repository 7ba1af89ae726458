import { Sparkles } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { providerDisplayName } from '../../actions/providers';
import { usedTokens, type AiUsage } from '../../actions/tokenCap';
import { statusText } from '../../i18n/statusLine';
import type { UpdateSettings } from '../../settings/mainSettings';
import type { AppSettings } from '../../settings/settings';
import { AiProviders, autoOptionLabel, keyedProvider, modelOptions, tokenCapFromInput } from './aiProviders';
import type { AiSettingsActions } from './useAiSettings';
import { PaneHeader, Section } from './widgets';

/** The hosted service's account as the AI tab shows it. */
export interface AiAccount {
  signedIn: boolean;
  /** The account's e-mail; empty when unknown. */
  email?: string;
  loading?: boolean;
  onOpenSignIn?: () => void;
  onSignOut?: () => void;
}

export interface AiPaneProps {
  settings: AppSettings;
  updateSettings: UpdateSettings;
  ai: AiSettingsActions;
  usage: AiUsage;
  account: AiAccount;
  /** False when the program has no hosted service: no account and no hosted provider shown. */
  hostedServiceOffered: boolean;
}

const DIRECT = new Set(['openai', 'anthropic', 'ollama']);

// A keyed provider without its key runs nothing: the strip says so instead of naming it.
const KEY_MISSING: Readonly<Record<string, 'panel.openaiKeyMissing' | 'panel.anthropicKeyMissing'>> = {
  openai: 'panel.openaiKeyMissing',
  anthropic: 'panel.anthropicKeyMissing',
};

function ActiveAiStrip({ provider, signedIn, hasApiKey }: { provider: string; signedIn: boolean; hasApiKey: boolean }) {
  const { t } = useTranslation();
  const keyMissing = !hasApiKey && Object.hasOwn(KEY_MISSING, provider) ? KEY_MISSING[provider] : undefined;
  const inactive = (provider === 'managed' && !signedIn) || keyMissing !== undefined;
  let engine: string;
  if (keyMissing) engine = t(keyMissing);
  else if (inactive) engine = t('settings.ai.activeStrip.noneSignIn');
  else if (provider === 'managed') engine = 'Parvelin AI';
  else if (DIRECT.has(provider)) engine = `${providerDisplayName(provider)} · ${t('settings.ai.activeStrip.byoKeySuffix')}`;
  else engine = provider;
  return (
    <div className="activeAiStrip" data-section="active" data-inactive={inactive ? 'true' : undefined}>
      <Sparkles size={18} aria-hidden />
      <span className="activeAiLabel">{inactive ? t('settings.ai.activeStrip.noneLabel') : t('settings.ai.activeStrip.label')}</span>
      <strong className="activeAiEngine">{engine}</strong>
    </div>
  );
}

function AccountSection({ account }: { account: AiAccount }) {
  const { t } = useTranslation();
  let body;
  if (account.loading && !account.signedIn) body = <p>{t('settings.ai.managed.loadingStatus')}</p>;
  else if (account.signedIn)
    body = (
      <p>
        {t('settings.ai.managed.signedInAs', { email: account.email || 'you' })}
        {account.onSignOut ? (
          <>
            {' · '}
            <button type="button" className="linkButton" onClick={account.onSignOut}>
              {t('settings.ai.managed.signOut')}
            </button>
          </>
        ) : null}
      </p>
    );
  else
    body = (
      <>
        <p>{t('settings.ai.managed.signInBlurb')}</p>
        {account.onOpenSignIn ? (
          <button type="button" className="primaryButton" onClick={account.onOpenSignIn}>
            {t('settings.ai.managed.signIn')}
          </button>
        ) : null}
      </>
    );
  return (
    <Section name="account" label={t('settings.ai.sections.account')}>
      {body}
    </Section>
  );
}

export function AiPane({ settings: s, updateSettings, ai, usage, account, hostedServiceOffered }: AiPaneProps) {
  const { t, i18n } = useTranslation();
  const [apiKeyDraft, setApiKeyDraft] = useState('');
  const number = new Intl.NumberFormat(i18n.language);
  const provider = s.provider;
  const lists = { openAi: ai.availableModels, ollama: ai.ollamaModels };
  const providerButton = (id: string, hintKey: (typeof AiProviders)[number]['hintKey']) => {
    const selected = provider === id;
    return (
      <button
        key={id}
        type="button"
        className={selected ? 'providerButton selectedProvider' : 'providerButton'}
        aria-pressed={selected}
        data-provider={id}
        onClick={() => ai.chooseProvider(id)}
      >
        <span>
          <strong>{providerDisplayName(id)}</strong>
          {id === 'managed' && selected && account.signedIn ? ` · ${t('settings.ai.managed.activeBadge')}` : null}
        </span>
        <small>{t(hintKey)}</small>
      </button>
    );
  };
  const [managed, ...direct] = AiProviders;
  const keyed = keyedProvider(provider);
  const testDisabled = provider !== 'ollama' && !ai.hasApiKey;
  const saveKey = () => {
    const key = apiKeyDraft;
    setApiKeyDraft('');
    void ai.saveApiKey(key);
  };

  return (
    <div className="settingsPane aiPane">
      <PaneHeader title={t('settings.titles.ai')} />
      <ActiveAiStrip provider={provider} signedIn={account.signedIn} hasApiKey={ai.hasApiKey} />
      {hostedServiceOffered ? <AccountSection account={account} /> : null}
      <Section name="providers" label={t('settings.ai.sections.selectProvider')}>
        {hostedServiceOffered ? providerButton(managed!.id, managed!.hintKey) : null}
        <div className="providerGrid">{direct.map((p) => providerButton(p.id, p.hintKey))}</div>
      </Section>
      {provider !== 'managed' && provider !== 'mock' ? (
        <Section name="provider" label={t('settings.ai.sections.provider')}>
          <label className="fieldRow">
            <span>{t('settings.ai.dailyTokenCap')}</span>
            <input
              type="text"
              inputMode="numeric"
              className="tokenCapInput"
              value={number.format(s.dailyTokenCap)}
              onChange={(e) => {
                const cap = tokenCapFromInput(e.target.value);
                if (cap !== null) updateSettings({ dailyTokenCap: cap });
              }}
            />
          </label>
          <p className="fieldNote">{s.dailyTokenCap > 0 ? t('settings.ai.tokenCapHint') : t('settings.ai.tokenCapNone')}</p>
          {provider === 'ollama' ? (
            <label className="fieldRow">
              <span>{t('settings.ai.serverUrl')}</span>
              <input
                type="text"
                className="ollamaUrlInput"
                value={s.ollamaBaseUrl}
                placeholder="http://localhost:11434"
                autoComplete="off"
                spellCheck={false}
                onChange={(e) => updateSettings({ ollamaBaseUrl: e.target.value })}
                onBlur={() => void ai.refreshOllamaModels()}
              />
            </label>
          ) : null}
          <label className="fieldRow">
            <span>{t('settings.ai.model')}</span>
            <select className="modelSelect" value={s.model} onChange={(e) => updateSettings({ model: e.target.value })}>
              <option value="auto">{autoOptionLabel(provider, lists)}</option>
              {modelOptions(provider, lists).map((m) => (
                <option key={m} value={m}>
                  {m}
                </option>
              ))}
            </select>
          </label>
          {provider === 'openai' || provider === 'ollama' ? (
            <div className="buttonRow">
              <button
                type="button"
                className="refreshModels"
                onClick={() => void (provider === 'openai' ? ai.refreshOpenAiModels() : ai.refreshOllamaModels())}
              >
                {t('settings.ai.refreshModels')}
              </button>
              <span className="modelStatus">{statusText(provider === 'openai' ? ai.modelFetchStatus : ai.ollamaModelStatus, t)}</span>
            </div>
          ) : null}
          <p className="fieldNote">{t(hostedServiceOffered ? 'settings.ai.imageModelNote' : 'settings.ai.imageModelNoteDirect')}</p>
          {keyed ? (
            <>
              <label className="fieldRow">
                <span>{t('settings.ai.apiKey')}</span>
                <input
                  type="password"
                  className="apiKeyInput"
                  autoComplete="off"
                  value={apiKeyDraft}
                  placeholder={ai.hasApiKey ? t('settings.ai.apiKeyPlaceholderStored') : t('settings.ai.apiKeyPlaceholderEmpty')}
                  onChange={(e) => setApiKeyDraft(e.target.value)}
                />
              </label>
              <div className="buttonRow">
                <button type="button" disabled={apiKeyDraft === ''} onClick={saveKey}>
                  {t('settings.ai.saveKey')}
                </button>
                {ai.hasApiKey ? (
                  <>
                    <button type="button" onClick={() => void ai.removeApiKey()}>
                      {t('settings.ai.removeKey')}
                    </button>
                    <span className="keyStored">{t('settings.ai.keyStored')}</span>
                  </>
                ) : null}
              </div>
            </>
          ) : null}
          <div className="buttonRow">
            <button type="button" className="primaryButton testConnection" disabled={testDisabled} onClick={() => void ai.testAiConnection()}>
              {t('settings.ai.testConnection')}
            </button>
            <span className="connectionStatus">{statusText(ai.aiConnectionStatus, t)}</span>
          </div>
        </Section>
      ) : null}
      <section className="statsBlock" data-section="usage">
        <div className="statsHeader">
          <strong>{t('settings.ai.usageTitle')}</strong>
          <button type="button" className="smallButton" data-tip={t('settings.ai.resetStats')} onClick={() => void ai.resetAiUsageToday()}>
            {t('settings.ai.resetShort')}
          </button>
        </div>
        <dl className="statsFigures">
          {(
            [
              ['settings.ai.metricRequests', usage.requests],
              ['settings.ai.metricInput', usage.inputTokens],
              ['settings.ai.metricOutput', usage.outputTokens],
              ['settings.ai.metricTotal', usedTokens(usage)],
            ] as const
          ).map(([key, value]) => (
            <div key={key}>
              <dd>{number.format(value)}</dd>
              <dt>{t(key)}</dt>
            </div>
          ))}
        </dl>
      </section>
    </div>
  );
}
