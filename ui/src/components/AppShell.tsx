import { useEffect, useState } from 'react';
import { Link, NavLink, Outlet, useLocation } from 'react-router-dom';
import { BarChart3, Boxes, LayoutDashboard, Monitor, Moon, PenLine, Settings, Sun, type LucideIcon } from 'lucide-react';
import { getVersion, isDesktopShell } from '../lib/bridge';
import { useAppStore } from '../store/appStore';

export interface NavItem {
  key: 'dashboard' | 'clients' | 'models' | 'stats';
  path: string;
  icon: LucideIcon;
  label: string;
}

export const NAV_ITEMS: NavItem[] = [
  { key: 'dashboard', path: '/dashboard', icon: LayoutDashboard, label: 'Overview' },
  { key: 'clients', path: '/clients', icon: Monitor, label: 'Applications' },
  { key: 'models', path: '/models', icon: Boxes, label: 'Models' },
  { key: 'stats', path: '/stats', icon: BarChart3, label: 'Usage' },
];

export function currentTitle(pathname: string): string {
  return NAV_ITEMS.find((item) => item.path === pathname)?.label ?? 'Preferences';
}

export default function AppShell() {
  const location = useLocation();
  const theme = useAppStore((s) => s.theme);
  const toggleTheme = useAppStore((s) => s.toggleTheme);
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    if (!isDesktopShell()) return;
    let live = true;
    getVersion()
      .then((v) => live && setVersion(v))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    document.documentElement.classList.toggle('dark', theme === 'dark');
  }, [theme]);

  const title = currentTitle(location.pathname);
  const themeLabel = theme === 'dark' ? 'Use light theme' : 'Use dark theme';

  return (
    <div className="app-frame">
      <a className="skip-link" href="#main-content">
        Skip to content
      </a>
      <aside className="sidebar">
        <Link to="/dashboard" className="brand" aria-label="Norvex overview">
          <img src="/norvex.svg" alt="" width={36} height={36} className="brand-logo" />
          <span>
            Norvex<span className="brand-sub">DESKTOP</span>
          </span>
        </Link>
        <nav className="sidebar-navigation" aria-label="Main navigation">
          {NAV_ITEMS.map(({ key, path, icon: Icon, label }) => (
            <NavLink key={key} to={path} className={({ isActive }) => `nav-item${isActive ? ' active' : ''}`}>
              <Icon size={17} aria-hidden="true" />
              {label}
            </NavLink>
          ))}
          <span className="nav-item nav-preview" aria-disabled="true">
            <PenLine size={17} aria-hidden="true" />
            Studio
            <span className="nav-preview-label">Beta</span>
          </span>
        </nav>
        <div className="sidebar-bottom">
          <NavLink to="/settings" className={({ isActive }) => `nav-item${isActive ? ' active' : ''}`}>
            <Settings size={17} aria-hidden="true" />
            Preferences
            {version && <span className="nav-version">v{version}</span>}
          </NavLink>
          <button type="button" className="nav-item theme-button" aria-label={themeLabel} onClick={toggleTheme}>
            {theme === 'dark' ? <Sun size={17} aria-hidden="true" /> : <Moon size={17} aria-hidden="true" />}
            {themeLabel}
          </button>
        </div>
      </aside>
      <div className="workspace">
        <header className="topbar">
          <div className="topbar-breadcrumb">
            <span className="text-muted-foreground">Workspace</span>
            <span className="breadcrumb-divider" aria-hidden="true">
              /
            </span>
            <span className="topbar-current" title={title}>
              {title}
            </span>
          </div>
          <div className="topbar-account" />
        </header>
        <main id="main-content" className="main-content" tabIndex={-1}>
          <Outlet />
        </main>
      </div>
    </div>
  );
}
