import { useTranslation } from 'react-i18next';

export type PaletteDisplay = 'label' | 'icon';

export interface PaletteDisplaySwitchProps {
  display: PaletteDisplay;
  onChoose: (display: PaletteDisplay) => void;
}

/** The palettes' two-button switch between labelled actions and icons only. */
export function PaletteDisplaySwitch({ display, onChoose }: PaletteDisplaySwitchProps) {
  const { t } = useTranslation();
  return (
    <div className="paletteDisplaySwitch" role="group" aria-label={t('actionDisplay.groupAriaLabel')}>
      {(['label', 'icon'] as const).map((mode) => {
        const name = t(mode === 'label' ? 'actionDisplay.paletteLabels' : 'actionDisplay.paletteIconsOnly');
        return (
          <button key={mode} type="button" aria-pressed={display === mode} aria-label={name} data-tip={name} onClick={() => onChoose(mode)}>
            <span className="glyphSquare" />
            {mode === 'label' && <span className="glyphBar" />}
          </button>
        );
      })}
    </div>
  );
}
