"use client";

// Keeps a view that fails to draw from taking the page down with it: shows
// the given message with "Try again", which draws the view afresh.

import { Component, type ErrorInfo, type ReactNode } from "react";
import { Button } from "@/components/shell/button";

interface Props {
  message: string;
  children: ReactNode;
}

interface State {
  failed: boolean;
  attempt: number;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { failed: false, attempt: 0 };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error("Section failed to render:", error, info.componentStack);
  }

  render() {
    if (this.state.failed) {
      return (
        <div role="alert" className="os-error-boundary">
          <p>{this.props.message}</p>
          <Button variant="outline" size="sm" onClick={() => this.setState((s) => ({ failed: false, attempt: s.attempt + 1 }))}>
            Try again
          </Button>
        </div>
      );
    }
    return <div key={this.state.attempt} className="os-error-boundary-content">{this.props.children}</div>;
  }
}
