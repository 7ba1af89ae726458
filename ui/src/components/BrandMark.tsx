/** The mark's one path in a 20×20 box; the logo file /tolmar-mark.svg draws the same path. */
export const BRAND_MARK_PATH =
  'M1.5 13.2C4.6 13.4 6.4 10.2 9.4 8.1C12 6.3 15.2 5.9 17.3 7.4C18 7.9 18.6 8.4 19 9C18 8.9 17.1 9.1 16.3 9.6C15.6 12.9 12.8 15.6 9.2 16.1C6.2 16.5 3.3 15.4 1.5 13.2ZM6.8 12.4C8.9 12.9 11.4 11.9 13 9.9C11.1 9.1 8.4 10.2 6.8 12.4ZM14.6 8.2C14.6 7.8 15.2 7.8 15.2 8.2C15.2 8.6 14.6 8.6 14.6 8.2Z';

export interface BrandMarkProps {
  size?: number;
  ariaLabel?: string;
}

/** The maker's mark in the current text colour. */
export function BrandMark({ size = 24, ariaLabel }: BrandMarkProps) {
  const a11y = ariaLabel ? { role: 'img', 'aria-label': ariaLabel } : { 'aria-hidden': true as const };
  return (
    <svg
      className="kestrinMark"
      width={size}
      height={size}
      viewBox="0 0 20 20"
      fillRule="evenodd"
      clipRule="evenodd"
      focusable="false"
      {...a11y}
    >
      <path fill="currentColor" d={BRAND_MARK_PATH} />
    </svg>
  );
}

export interface LogoLockupProps {
  variant?: 'hero' | 'compact';
  tagline?: string;
  ariaLabel?: string;
}

/** The mark beside the two-line name; the name halves are never translated. */
export function LogoLockup({ variant = 'hero', tagline, ariaLabel = 'Tolmar Parvelin' }: LogoLockupProps) {
  return (
    <div className={`logo logo-${variant}`} role="img" aria-label={ariaLabel}>
      <div className="logoLockup">
        <BrandMark size={variant === 'hero' ? 104 : 34} />
        <div className="logoText">
          <span className="logoTolmar">Tolmar</span>
          <span className="logoParvelin">Parvelin</span>
        </div>
      </div>
      {tagline ? <div className="logoTagline">{tagline}</div> : null}
    </div>
  );
}
