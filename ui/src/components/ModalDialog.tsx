import { useRef, type ReactNode } from 'react';
import * as Dialog from '@radix-ui/react-dialog';
import { X } from 'lucide-react';
import { useTexts } from '../i18n';

export interface ModalDialogProps {
  open: boolean;
  onClose: () => void;
  title: string;
  description?: string;
  children?: ReactNode;
  busy?: boolean;
  className?: string;
  artwork?: ReactNode;
}

// Where a dialog's keyboard user starts: the first usable field (a radio group at its checked choice), else
// the primary action, else the box itself, never the close button.
export function focusFirst(box: HTMLElement) {
  const fields = box.querySelectorAll<HTMLInputElement>('input:not([type="hidden"]), select, textarea');
  const chosen = new Set([...box.querySelectorAll<HTMLInputElement>('input[type="radio"]:checked')].map((r) => r.name));
  for (const field of fields) {
    if (field.matches(':disabled')) continue;
    if (field.type === 'radio' && !field.checked && chosen.has(field.name)) continue;
    field.focus();
    return;
  }
  const primary = box.querySelector<HTMLElement>('.btn-primary:not(:disabled)');
  (primary ?? box).focus();
}

export default function ModalDialog({
  open,
  onClose,
  title,
  description,
  children,
  busy = false,
  className,
  artwork,
}: ModalDialogProps) {
  const texts = useTexts();
  const wasOpen = useRef(false);
  const returnTo = useRef<HTMLElement | null>(null);
  if (open && !wasOpen.current) {
    const active = typeof document === 'undefined' ? null : document.activeElement;
    returnTo.current = active instanceof HTMLElement ? active : null;
  }
  wasOpen.current = open;

  const requestClose = () => {
    if (!busy) onClose();
  };
  const box = artwork
    ? 'fixed left-1/2 top-1/2 z-50 max-h-[calc(100dvh_-_2rem)] w-[calc(100%_-_2rem)] -translate-x-1/2 -translate-y-1/2 overflow-y-auto border bg-card shadow-2xl focus:outline-none focus-visible:ring-2 focus-visible:ring-ring'
    : 'fixed left-1/2 top-1/2 z-50 max-h-[calc(100dvh_-_2rem)] w-[calc(100%_-_2rem)] max-w-xl -translate-x-1/2 -translate-y-1/2 overflow-y-auto rounded-lg border bg-card p-5 shadow-2xl focus:outline-none focus-visible:ring-2 focus-visible:ring-ring sm:p-6';

  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && requestClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/45" />
        <Dialog.Content
          className={className ? `${box} ${className}` : box}
          {...(description ? {} : { 'aria-describedby': undefined })}
          onEscapeKeyDown={(e) => busy && e.preventDefault()}
          onPointerDownOutside={(e) => busy && e.preventDefault()}
          onInteractOutside={(e) => busy && e.preventDefault()}
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            if (e.currentTarget instanceof HTMLElement) focusFirst(e.currentTarget);
          }}
          onCloseAutoFocus={(e) => {
            e.preventDefault();
            const target = returnTo.current;
            returnTo.current = null;
            if (target && target.isConnected) target.focus();
          }}
        >
          {artwork}
          <div className={artwork ? 'modal-heading flex items-start gap-3' : 'modal-heading mb-5 flex items-start justify-between gap-3'}>
            <div className="min-w-0">
              <Dialog.Title className="text-base font-semibold">{title}</Dialog.Title>
              {description && (
                <Dialog.Description className="mt-1.5 text-sm leading-relaxed text-muted-foreground">
                  {description}
                </Dialog.Description>
              )}
            </div>
            <Dialog.Close asChild>
              <button type="button" className="btn btn-quiet modal-close !p-2" aria-label={texts.common.closeDialog} disabled={busy}>
                <X size={16} aria-hidden="true" />
              </button>
            </Dialog.Close>
          </div>
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
