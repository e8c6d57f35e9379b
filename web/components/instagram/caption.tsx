"use client";

// A caption or comment with its "@name" mentions as links to that person.

import { splitMentions } from "@/components/instagram/instagram_text";

export function Caption({ text, onOpenPerson }: { text: string; onOpenPerson(username: string): void }) {
  return (
    <p className="os-ig-caption">
      {splitMentions(text).map((piece, i) =>
        piece.mention ? (
          <button key={i} type="button" className="os-link-button" onClick={() => onOpenPerson(piece.mention!)}>
            {piece.text}
          </button>
        ) : (
          <span key={i}>{piece.text}</span>
        ),
      )}
    </p>
  );
}
