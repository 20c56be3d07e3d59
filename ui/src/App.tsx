import { BrowserRouter, Navigate, Route, Routes } from 'react-router-dom';
import AppShell from './components/AppShell';
import StartPage from './pages/StartPage';

export default function App() {
  return (
    <BrowserRouter future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
      <Routes>
        <Route path="/" element={<AppShell />}>
          <Route index element={<Navigate to="/clients" replace />} />
          <Route path="dashboard" element={<StartPage />} />
          <Route path="clients" element={<StartPage />} />
          <Route path="models" element={<StartPage />} />
          <Route path="stats" element={<StartPage />} />
          <Route path="settings" element={<StartPage />} />
          <Route path="providers" element={<Navigate to="/models" replace />} />
          <Route path="gateway" element={<Navigate to="/clients" replace />} />
          <Route path="*" element={<Navigate to="/dashboard" replace />} />
        </Route>
      </Routes>
    </BrowserRouter>
  );
}
