// Shown over the main window while an action runs.
import { useTranslation } from 'react-i18next';
import { providerLine } from './providers';

export interface WorkingOverlayProps {
  provider: string;
  model: string;
}

export function WorkingOverlay({ provider, model }: WorkingOverlayProps) {
  const { t } = useTranslation();
  return (
    <div className="workingOverlay" role="status" aria-live="polite" aria-label={t('status.workingAriaLabel')}>
      <div className="workingSpinner" aria-hidden />
      <div className="workingLabel">{t('status.workingLabel')}</div>
      <div className="workingProvider">{providerLine(provider, model)}</div>
    </div>
  );
}
