// A view that throws while rendering would otherwise leave its window blank for good (React
// unmounts the whole tree). This shows what went wrong instead, with ways out.
import { Component, type ErrorInfo, type ReactNode } from 'react';

export interface BoundaryAction {
  label: string;
  run: () => void;
}

export interface ErrorBoundaryProps {
  children: ReactNode;
  /** Told once for each failure, after the message is shown. */
  onError?: (error: unknown) => void;
  /** Buttons beside "Try Again". */
  actions?: readonly BoundaryAction[];
}

interface State {
  error: unknown;
  failed: boolean;
}

export function failureMessage(error: unknown): string {
  if (error instanceof Error) return error.message || error.name;
  return String(error);
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('a view failed:', error, info.componentStack);
    this.props.onError?.(error);
  }

  private retry = () => this.setState({ error: null, failed: false });

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="view-failed" role="alert">
        <p className="view-failed-title">Tamberlyn could not show this view.</p>
        <p className="view-failed-detail">{failureMessage(this.state.error)}</p>
        <div className="view-failed-actions">
          <button type="button" className="btn btn-sm" onClick={this.retry}>
            Try Again
          </button>
          {this.props.actions?.map((a) => (
            <button key={a.label} type="button" className="btn btn-sm" onClick={a.run}>
              {a.label}
            </button>
          ))}
        </div>
      </div>
    );
  }
}
