// The alert box every screen and dialog uses for a failure text; nothing when there is none.
export default function ErrorNotice({ text, className = '' }: { text: string; className?: string }) {
  if (!text) return null;
  return (
    <div className={`notice notice-error ${className}`.trim()} role="alert">
      {text}
    </div>
  );
}
