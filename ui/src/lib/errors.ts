import { isDesktopShell } from './bridge';
import { currentTexts } from '../i18n';

// One display text, in the active language, for anything a failed command threw.
export function errorText(error: unknown): string {
  const texts = currentTexts();
  if (!isDesktopShell()) return texts.common.desktopOnly;
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return texts.common.operationFailed;
}
