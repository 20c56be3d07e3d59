import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { ExternalLink, LogIn, LogOut, Wallet } from 'lucide-react';
import { desktopApi, type WebsitePage } from '../lib/api';
import { formatUsd } from '../lib/format';
import { accountStore } from '../store/accountStore';
import { useTexts } from '../i18n';

interface Props {
  setBanner: (text: string) => void;
  onSignOut: () => void;
}

export default function AccountArea({ setBanner, onSignOut }: Props) {
  const texts = useTexts();
  const account = accountStore((s) => s.account);
  const requestLogin = accountStore((s) => s.requestLogin);

  const open = (page: WebsitePage) => {
    setBanner('');
    desktopApi.openWebsite(page).catch(() => setBanner(texts.common.browserError));
  };

  if (!account) {
    return (
      <button type="button" className="btn btn-primary" onClick={requestLogin}>
        <LogIn aria-hidden="true" />
        {texts.common.signIn}
      </button>
    );
  }
  const { user } = account;
  const initial = (user.displayName || user.username || 'U').charAt(0).toUpperCase();
  return (
    <>
      <div className="desktop-balance">
        <Wallet size={15} aria-hidden="true" />
        <span className="desktop-balance-label">{texts.nav.balance}</span>
        <strong>{formatUsd(account.balanceUsd, 2)}</strong>
      </div>
      <button type="button" className="btn btn-primary" onClick={() => open('billing')}>
        {texts.nav.addFunds}
      </button>
      <DropdownMenu.Root>
        <DropdownMenu.Trigger asChild>
          <button type="button" className="desktop-avatar" aria-label={texts.nav.accountMenu}>
            {initial}
          </button>
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content className="application-menu" align="end" sideOffset={8}>
            <div className="desktop-menu-account">
              <strong>{user.displayName || user.username}</strong>
              <span>{user.email}</span>
            </div>
            <DropdownMenu.Item className="application-menu-item" onSelect={() => open('console')}>
              {texts.nav.console}
              <ExternalLink size={14} aria-hidden="true" />
            </DropdownMenu.Item>
            <DropdownMenu.Item className="application-menu-item" onSelect={onSignOut}>
              {texts.nav.logout}
              <LogOut size={14} aria-hidden="true" />
            </DropdownMenu.Item>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
    </>
  );
}
