// The top bar's account control: "Sign in" while signed out, else a user button whose menu shows
// the address and signs out.
import { UserRound } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { AccountStatus } from '../../core/commands';

export interface AccountControlProps {
  status: AccountStatus | null;
  onSignIn: () => void;
  onSignOut: () => void;
}

export function AccountControl({ status, onSignIn, onSignOut }: AccountControlProps) {
  const { t } = useTranslation();
  const [menuOpen, setMenuOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);
  const signedIn = status !== null;

  useEffect(() => {
    if (!signedIn) setMenuOpen(false);
  }, [signedIn]);

  useEffect(() => {
    if (!menuOpen) return;
    const onPress = (event: Event) => {
      if (!(event.target instanceof Node) || !rootRef.current?.contains(event.target)) setMenuOpen(false);
    };
    // Taken before the window's own keys, which would hide the window.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      setMenuOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    window.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onPress);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [menuOpen]);

  if (status === null) {
    return (
      <button type="button" className="accountSignIn" data-tour-anchor="account-control" onClick={onSignIn}>
        {t('signIn.cta')}
      </button>
    );
  }
  const label = t('account.menu');
  return (
    <div className="accountControl" ref={rootRef} data-tour-anchor="account-control">
      <button
        type="button"
        className="iconButton"
        aria-label={label}
        data-tip={label}
        aria-haspopup="menu"
        aria-expanded={menuOpen}
        onClick={() => setMenuOpen((open) => !open)}
      >
        <UserRound size={18} aria-hidden />
      </button>
      {menuOpen ? (
        <div className="accountMenu" role="menu">
          <div className="accountMenuEmail" dir="auto">
            {status.email}
          </div>
          <hr />
          <button
            type="button"
            role="menuitem"
            className="accountMenuItem"
            onClick={() => {
              setMenuOpen(false);
              onSignOut();
            }}
          >
            {t('account.signOut')}
          </button>
        </div>
      ) : null}
    </div>
  );
}
