"use client";

// The card shown in the conversation when a request needs Linear and the
// chat may not use it yet: the full Linear connection card with the request
// quoted. Connecting (either way) goes on with the request once Linear is
// connected, "Continue with Linear" goes on when it already is, and "Keep as
// draft" gives the request back to the composer. A card closed while its
// connection still waits on the browser cancels that connection.

import { useEffect, useRef } from "react";
import { LinearConnectionForm } from "@/components/integrations/linear_connection_card";
import type { LinearConnection } from "@/components/integrations/linear_connection";

export function LinearRequestCard({
  linear,
  available,
  words,
  onDecide,
}: {
  linear: LinearConnection;
  // False outside the desktop program: nothing can connect.
  available: boolean;
  words: string;
  onDecide(decision: "continue" | "dismiss"): void;
}) {
  const live = useRef(linear);
  live.current = linear;
  useEffect(
    () => () => {
      if (live.current.busy) void live.current.cancel();
    },
    [],
  );
  return (
    <div className="ostrel-chat-linear">
      <LinearConnectionForm
        linear={linear}
        available={available}
        request={words}
        onContinue={() => onDecide("continue")}
        onDismiss={() => onDecide("dismiss")}
      />
    </div>
  );
}
