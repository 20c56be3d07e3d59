import { Fragment, useEffect, useState } from 'react';
import { Link, NavLink, Outlet, useLocation } from 'react-router-dom';
import {
  BarChart3,
  Boxes,
  LayoutDashboard,
  Monitor,
  Moon,
  PenLine,
  Settings,
  Sun,
  type LucideIcon,
} from 'lucide-react';
import { useAppVersion } from '../lib/useAppVersion';
import { findApplication } from '../lib/applicationCatalog';
import { useAppStore } from '../store/appStore';
import { accountStore } from '../store/accountStore';
import { useTexts, type Texts } from '../i18n';
import AccountArea from './AccountArea';
import LoginDialog from './LoginDialog';
import SignOutDialog from './SignOutDialog';

export interface NavItem {
  key: 'dashboard' | 'clients' | 'models' | 'stats';
  path: string;
  icon: LucideIcon;
}

export const NAV_ITEMS: NavItem[] = [
  { key: 'dashboard', path: '/dashboard', icon: LayoutDashboard },
  { key: 'clients', path: '/clients', icon: Monitor },
  { key: 'models', path: '/models', icon: Boxes },
  { key: 'stats', path: '/stats', icon: BarChart3 },
];

export function currentTitle(pathname: string, search: string, texts: Texts): string {
  if (pathname === '/clients') {
    const app = findApplication(new URLSearchParams(search).get('app'));
    if (app) return app.name;
  }
  const item = NAV_ITEMS.find((entry) => entry.path === pathname);
  return item ? texts.nav[item.key] : texts.nav.preferences;
}

const REFRESH_EVERY_MS = 60_000;

export default function AppShell() {
  const texts = useTexts();
  const location = useLocation();
  const theme = useAppStore((s) => s.theme);
  const toggleTheme = useAppStore((s) => s.toggleTheme);
  const account = accountStore((s) => s.account);
  const version = useAppVersion();
  const [banner, setBanner] = useState('');
  const [signOutOpen, setSignOutOpen] = useState(false);
  const [signOutError, setSignOutError] = useState('');


  useEffect(() => {
    document.documentElement.classList.toggle('dark', theme === 'dark');
  }, [theme]);

  useEffect(() => {
    const { refresh } = accountStore.getState();
    void refresh();
    const whenVisible = () => {
      if (document.visibilityState === 'visible') void accountStore.getState().refresh();
    };
    window.addEventListener('focus', whenVisible);
    document.addEventListener('visibilitychange', whenVisible);
    const timer = window.setInterval(whenVisible, REFRESH_EVERY_MS);
    return () => {
      window.removeEventListener('focus', whenVisible);
      document.removeEventListener('visibilitychange', whenVisible);
      window.clearInterval(timer);
    };
  }, []);

  const title = currentTitle(location.pathname, location.search, texts);
  const themeLabel = theme === 'dark' ? texts.nav.light : texts.nav.dark;
  const navClass = ({ isActive }: { isActive: boolean }) => `nav-item${isActive ? ' active' : ''}`;

  return (
    <div className="app-shell">
      <a className="skip-link" href="#main-content">
        {texts.nav.skip}
      </a>
      <aside className="sidebar">
        <Link to="/dashboard" className="brand" aria-label={texts.nav.brand}>
          <img src="/norvex.svg" alt="" width={36} height={36} className="brand-logo" />
          <span>
            Norvex<span className="brand-sub">DESKTOP</span>
          </span>
        </Link>
        <nav className="sidebar-navigation" aria-label={texts.nav.navigation}>
          {NAV_ITEMS.map(({ key, path, icon: Icon }) => (
            <NavLink key={key} to={path} className={navClass}>
              <Icon size={17} aria-hidden="true" />
              <span>{texts.nav[key]}</span>
            </NavLink>
          ))}
          <span className="nav-item nav-preview" aria-disabled="true">
            <PenLine size={17} aria-hidden="true" />
            <span>{texts.nav.studio}</span>
            <span className="nav-preview-label">{texts.nav.beta}</span>
          </span>
        </nav>
        <div className="sidebar-bottom">
          <NavLink to="/settings" className={navClass}>
            <Settings size={17} aria-hidden="true" />
            <span>{texts.nav.preferences}</span>
            {version && <small className="nav-version">v{version}</small>}
          </NavLink>
          <button type="button" className="nav-item theme-button" aria-label={themeLabel} onClick={toggleTheme}>
            {theme === 'dark' ? <Sun size={17} aria-hidden="true" /> : <Moon size={17} aria-hidden="true" />}
            <span>{themeLabel}</span>
          </button>
        </div>
      </aside>
      <div className="workspace">
        <header className="topbar">
          <div className="topbar-breadcrumb">
            <span className="muted">{texts.nav.workspace}</span>
            <span className="breadcrumb-divider" aria-hidden="true">
              /
            </span>
            <span className="topbar-current" title={title}>
              {title}
            </span>
          </div>
          <div className="topbar-account">
            <AccountArea
              setBanner={setBanner}
              onSignOut={() => {
                setSignOutError('');
                setSignOutOpen(true);
              }}
            />
          </div>
        </header>
        {banner && (
          <div className="preview-banner" role="alert">
            {banner}
          </div>
        )}
        <main id="main-content" className="main-content" tabIndex={-1}>
          <Fragment key={account?.user.id ?? 'guest'}>
            <Outlet />
          </Fragment>
        </main>
      </div>
      <LoginDialog />
      <SignOutDialog
        open={signOutOpen}
        error={signOutError}
        setError={setSignOutError}
        onClose={() => setSignOutOpen(false)}
      />
    </div>
  );
}
