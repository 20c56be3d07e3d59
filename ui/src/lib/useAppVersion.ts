import { useEffect, useState } from 'react';
import { getVersion, isDesktopShell } from './bridge';

// The program's version as the shell reports it, asked once per mount; empty outside the shell or on failure.
export function useAppVersion(): string {
  const [version, setVersion] = useState('');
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
  return version;
}
