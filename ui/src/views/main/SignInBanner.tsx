import { useTranslation } from 'react-i18next';

export interface SignInBannerProps {
  onSignIn: () => void;
  /** Hides the banner for good. */
  onDismiss: () => void;
}

/** The panel's invitation to sign in to the hosted service. */
export function SignInBanner({ onSignIn, onDismiss }: SignInBannerProps) {
  const { t } = useTranslation();
  const dismiss = t('signIn.dismiss');
  return (
    <section className="signInBanner">
      <div className="signInBannerTitle">{t('signIn.bannerTitle')}</div>
      <button type="button" className="primaryButton" onClick={onSignIn}>
        {t('signIn.cta')}
      </button>
      <button type="button" className="iconButton signInBannerDismiss" aria-label={dismiss} data-tip={dismiss} onClick={onDismiss}>
        ✕
      </button>
    </section>
  );
}
