import { useEffect } from 'react';
import { BrowserRouter, Navigate, Route, Routes } from 'react-router-dom';
import AppShell from './components/AppShell';
import PreferencesPage from './pages/PreferencesPage';
import OverviewPage from './pages/OverviewPage';
import ApplicationsPage from './pages/applications/ApplicationsPage';
import ModelCatalogPage from './pages/models/ModelCatalogPage';
import UsagePage from './pages/UsagePage';
import ReleaseDialog from './components/ReleaseDialog';
import { localeStore } from './i18n';

export default function App() {
  const locale = localeStore((s) => s.locale);

  useEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);

  useEffect(() => {
    const onChange = () => localeStore.getState().refreshSystemLocale();
    window.addEventListener('languagechange', onChange);
    return () => window.removeEventListener('languagechange', onChange);
  }, []);

  return (
    <BrowserRouter future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
      <Routes>
        <Route path="/" element={<AppShell />}>
          <Route index element={<Navigate to="/clients" replace />} />
          <Route path="dashboard" element={<OverviewPage />} />
          <Route path="clients" element={<ApplicationsPage />} />
          <Route path="models" element={<ModelCatalogPage />} />
          <Route path="stats" element={<UsagePage />} />
          <Route path="settings" element={<PreferencesPage />} />
          <Route path="providers" element={<Navigate to="/models" replace />} />
          <Route path="gateway" element={<Navigate to="/clients" replace />} />
          <Route path="*" element={<Navigate to="/dashboard" replace />} />
        </Route>
      </Routes>
      <ReleaseDialog />
    </BrowserRouter>
  );
}
