"use client";

// Receipts of edits the agent made without a review (the owner trusted the
// action): what was saved, its fields, and Undo where the back end can undo
// it.

import { useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { actionName, type EditReceipt } from "@/components/chat/answer_cards_data";

const kUndoFailed = "Ostrel could not undo this edit.";

type UndoState = { step: "idle" } | { step: "running" } | { step: "done" } | { step: "failed"; text: string };

function failureText(error: unknown): string {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return text.trim() !== "" ? text : kUndoFailed;
}

function ReceiptRow({ owner, receipt }: { owner: string | null; receipt: EditReceipt }) {
  const [undo, setUndo] = useState<UndoState>({ step: "idle" });
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  const name = actionName(receipt.tool);
  const run = async () => {
    if (!owner) return;
    setUndo({ step: "running" });
    try {
      await invoke("undo_trusted_ostrel_edit", { expectedOwner: owner, operation: receipt.operation });
      if (alive.current) setUndo({ step: "done" });
    } catch (error) {
      if (alive.current) setUndo({ step: "failed", text: failureText(error) });
    }
  };
  return (
    <li className="os-edit-receipt" data-testid="trusted-edit-receipt">
      <div>
        {receipt.status === "saved" ? name : `Not saved: ${name.toLowerCase()}`}
        <span className="os-note"> · trusted edit, no review</span>
      </div>
      {receipt.fields.length > 0 ? (
        <dl className="os-edit-fields">
          {receipt.fields.map((field, index) => (
            <div key={index}>
              <dt>{field.name.replace(/_/g, " ")}</dt>
              <dd>{field.value}</dd>
            </div>
          ))}
        </dl>
      ) : null}
      {receipt.status === "saved" && receipt.undo ? (
        <div className="os-edit-undo">
          <button
            type="button"
            className="os-link-button"
            disabled={!owner || undo.step === "running" || undo.step === "done"}
            onClick={() => void run()}
          >
            {undo.step === "running" ? "Undoing…" : undo.step === "done" ? "Undone" : "Undo"}
          </button>
          {undo.step === "failed" ? (
            <span className="os-alert" role="alert">
              {undo.text}
            </span>
          ) : null}
        </div>
      ) : receipt.status === "saved" ? (
        <div className="os-note">Undo it from the record’s history in Ostrel.</div>
      ) : null}
    </li>
  );
}

export interface EditReceiptsProps {
  owner: string | null;
  receipts: EditReceipt[];
}

export function EditReceipts({ owner, receipts }: EditReceiptsProps) {
  if (receipts.length === 0) return null;
  return (
    <section className="os-chat-card os-edit-receipts" aria-label="Trusted edits saved without review">
      <div className="os-card-title">Trusted edits saved without review</div>
      <ul>
        {receipts.map((receipt) => (
          <ReceiptRow key={`${owner}:${receipt.operation}`} owner={owner} receipt={receipt} />
        ))}
      </ul>
    </section>
  );
}
