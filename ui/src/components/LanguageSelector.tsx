import { Check } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { flagImageUrl } from '../i18n/flags';
import { UiLanguages, UiLanguagesByName, findUiLanguage, type UiLanguage } from '../i18n/languages';

const GAP = 4;
const MARGIN = 8;
const MIN_HEIGHT = 120;
const MAX_HEIGHT = 280;

export interface MenuPlacement {
  direction: 'up' | 'down';
  maxHeight: number;
  /** For "up": distance of the menu's bottom edge from the window's bottom; for "down": its top edge. */
  offset: number;
  left: number;
}

type Box = Pick<DOMRect, 'top' | 'bottom' | 'right'>;

/** Where the menu opens: towards the larger room, right-aligned with the button, inside the window. */
export function menuPlacement(box: Box, menuWidth: number, windowWidth: number, windowHeight: number): MenuPlacement {
  const below = windowHeight - MARGIN - (box.bottom + GAP);
  const above = box.top - GAP - MARGIN;
  const direction = above > below ? 'up' : 'down';
  const room = Math.max(0, direction === 'up' ? above : below);
  const maxHeight = Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, room));
  let left = box.right - menuWidth;
  left = Math.min(left, windowWidth - MARGIN - menuWidth);
  left = Math.max(left, MARGIN);
  const offset = direction === 'up' ? windowHeight - box.top + GAP : box.bottom + GAP;
  return { direction, maxHeight, offset, left: Math.round(left) };
}

function Flag({ language }: { language: UiLanguage }) {
  const [broken, setBroken] = useState(false);
  const url = flagImageUrl(language.flagCountry);
  if (!url || broken) return <span className="languageSelectorCode">{language.code}</span>;
  return <img className="languageSelectorFlag" src={url} alt="" draggable={false} onError={() => setBroken(true)} />;
}

export interface LanguageSelectorProps {
  current: string;
  onSelect: (code: string) => void;
}

/** The flag button of the top bar and its menu of languages. */
export function LanguageSelector({ current, onSelect }: LanguageSelectorProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [placement, setPlacement] = useState<MenuPlacement | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const shown = findUiLanguage(current) ?? UiLanguages[0]!;

  const place = useCallback(() => {
    const button = buttonRef.current;
    const menu = menuRef.current;
    if (!button || !menu) return;
    setPlacement(menuPlacement(button.getBoundingClientRect(), menu.offsetWidth, window.innerWidth, window.innerHeight));
  }, []);

  useLayoutEffect(() => {
    if (open) place();
    else setPlacement(null);
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: Event) => {
      if (!(event.target instanceof Node) || !rootRef.current?.contains(event.target)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      setOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey, true);
    window.addEventListener('resize', place);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey, true);
      window.removeEventListener('resize', place);
    };
  }, [open, place]);

  const tip = t('panel.languageSelectorTip');
  const menuStyle: CSSProperties | undefined = placement
    ? {
        left: placement.left,
        maxHeight: placement.maxHeight,
        ...(placement.direction === 'up' ? { bottom: placement.offset } : { top: placement.offset }),
      }
    : { visibility: 'hidden' };

  return (
    <div className="languageSelector" ref={rootRef}>
      <button
        type="button"
        ref={buttonRef}
        className="iconButton languageSelectorButton"
        aria-label={tip}
        data-tip={tip}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Flag language={shown} />
      </button>
      {open ? (
        <div className="languageSelectorMenu" role="menu" ref={menuRef} style={menuStyle} data-direction={placement?.direction}>
          {UiLanguagesByName.map((language) => {
            const isCurrent = language.code === current;
            return (
              <button
                key={language.code}
                type="button"
                role="menuitem"
                className={isCurrent ? 'languageSelectorItem current' : 'languageSelectorItem'}
                aria-current={isCurrent ? 'true' : undefined}
                onClick={() => {
                  setOpen(false);
                  onSelect(language.code);
                }}
              >
                <Flag language={language} />
                <span className="languageSelectorText">
                  <span className="languageSelectorName">{language.englishName}</span>
                  <span className="languageSelectorNative" lang={language.code}>
                    {language.nativeName}
                  </span>
                </span>
                {isCurrent ? <Check className="languageSelectorCheck" size={14} strokeWidth={3} aria-hidden /> : null}
              </button>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}
