import { useEffect, useRef, useState } from 'react';
import { invoke, isDesktopShell } from '../lib/bridge';
import { errorText } from '../lib/errors';

interface ModelPreset {
  id: string;
  name: string;
  provider: string;
  model_id: string;
}

// Placeholder screen until the real screens land: proves the frame and one round trip to the database.
export default function StartPage() {
  const [presets, setPresets] = useState<ModelPreset[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const generation = useRef(0);

  useEffect(() => {
    const mine = ++generation.current;
    if (!isDesktopShell()) {
      setError(errorText(null));
      return;
    }
    invoke<ModelPreset[]>('list_model_presets')
      .then((list) => {
        if (generation.current === mine) setPresets(list);
      })
      .catch((e: unknown) => {
        if (generation.current === mine) setError(errorText(e));
      });
    return () => {
      generation.current += 1;
    };
  }, []);

  return (
    <section className="desktop-card" aria-labelledby="presets-heading">
      <h1 id="presets-heading" className="mb-3 text-base font-semibold">
        Model presets
      </h1>
      {error && <p className="desktop-error">{error}</p>}
      {!error && presets === null && <p className="text-sm text-muted-foreground">Loading…</p>}
      {presets && (
        <ul className="divide-y divide-border text-sm" data-testid="preset-list">
          {presets.map((preset) => (
            <li key={preset.id} className="flex justify-between py-2">
              <span>{preset.name}</span>
              <span className="text-muted-foreground">{preset.provider}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
