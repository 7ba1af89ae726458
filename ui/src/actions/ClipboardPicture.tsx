// The clipboard picture above the image actions, with its clear button.
import { X } from 'lucide-react';
import { useTranslation } from 'react-i18next';

export interface ClipboardPictureProps {
  dataUrl: string;
  onClear: () => void;
}

export function ClipboardPicture({ dataUrl, onClear }: ClipboardPictureProps) {
  const { t } = useTranslation();
  return (
    <div className="clipboardPicture">
      <img src={dataUrl} alt={t('panel.sourceImageAlt')} />
      <button
        type="button"
        className="iconButton small clipboardPictureClear"
        aria-label={t('panel.clearImageLabel')}
        data-tip={t('panel.clearImageTip')}
        onClick={onClear}
      >
        <X size={14} aria-hidden />
      </button>
    </div>
  );
}
