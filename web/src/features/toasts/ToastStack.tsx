import { Icon } from '../../components/Icon';
import type { Toast } from './toasts';

export interface ToastStackProps {
  toasts: readonly Toast[];
  /** Offer " Show" for toasts that carry a file path (only the shell can reveal files). */
  canReveal: boolean;
  onReveal: (path: string) => void;
}

export function ToastStack({ toasts, canReveal, onReveal }: ToastStackProps) {
  return (
    <div className="toast-stack" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className="toast" role="status">
          <span className="toast-msg">{t.msg}</span>
          {t.path && canReveal ? (
            <button type="button" className="btn btn-sm" onClick={() => onReveal(t.path as string)}>
              <Icon name="folder" size={14} /> Show
            </button>
          ) : null}
        </div>
      ))}
    </div>
  );
}
