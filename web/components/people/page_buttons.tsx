"use client";

// Previous and Next over a list read a page of 100 at a time; anything put
// between them (a range line) stands in the middle.

import type { ReactNode } from "react";
import { Button } from "@/components/shell/button";
import { kDirectoryPage } from "@/components/people/contact_directory";

export function PageButtons({
  offset,
  hasMore,
  onOffset,
  disabled = false,
  className,
  children,
}: {
  offset: number;
  hasMore: boolean | undefined;
  onOffset: (offset: number) => void;
  disabled?: boolean;
  className?: string;
  children?: ReactNode;
}) {
  return (
    <div className={className}>
      <Button variant="ghost" size="sm" disabled={offset === 0 || disabled} onClick={() => onOffset(Math.max(0, offset - kDirectoryPage))}>
        Previous
      </Button>
      {children}
      <Button variant="ghost" size="sm" disabled={!hasMore || disabled} onClick={() => onOffset(offset + kDirectoryPage)}>
        Next
      </Button>
    </div>
  );
}
