import { useAppVersion } from '../lib/useAppVersion';
import { useAppStore, type Theme } from '../store/appStore';
import { LOCALE_NAMES, SUPPORTED_LOCALES, isLocalePreference, localeStore, useTexts } from '../i18n';

export default function PreferencesPage() {
  const texts = useTexts();
  const theme = useAppStore((s) => s.theme);
  const setTheme = useAppStore((s) => s.setTheme);
  const preference = localeStore((s) => s.preference);
  const setPreference = localeStore((s) => s.setPreference);
  const version = useAppVersion();


  const p = texts.preferences;
  return (
    <div className="page">
      <header className="page-header">
        <div className="flex items-center gap-3">
          <h1>{texts.nav.preferences}</h1>
          {version && <span className="badge">Norvex {version}</span>}
        </div>
      </header>
      <section className="panel">
        <div className="panel-heading">
          <h2>{p.appearance}</h2>
        </div>
        <div className="setting-row">
          <h3 id="theme-heading">{p.theme}</h3>
          <select
            className="max-w-[220px]"
            aria-label={p.themeLabel}
            value={theme}
            onChange={(e) => setTheme(e.target.value as Theme)}
          >
            <option value="light">{p.light}</option>
            <option value="dark">{p.dark}</option>
          </select>
        </div>
        <div className="setting-row">
          <h3 id="language-heading">{p.language}</h3>
          <select
            className="max-w-[220px]"
            name="language"
            aria-label={p.language}
            value={preference}
            onChange={(e) => {
              if (isLocalePreference(e.target.value)) setPreference(e.target.value);
            }}
          >
            <option value="system">{p.system}</option>
            {SUPPORTED_LOCALES.map((code) => (
              <option key={code} value={code} lang={code} translate="no">
                {LOCALE_NAMES[code]}
              </option>
            ))}
          </select>
        </div>
      </section>
    </div>
  );
}
