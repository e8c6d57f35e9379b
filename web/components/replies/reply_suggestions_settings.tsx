"use client";

// The Reply suggestions section of the settings window: the reply-suggestion
// switches of the signed-in owner, auto-reply with its shadow trials, the
// persona faces and their clone reviews, the conversation counts and clone
// digest, and practice chats.

import { useState } from "react";
import { invoke, isDesktop } from "@/lib/bridge";
import { writeStored } from "@/lib/storage";
import { useOstrelCloudOptional } from "@/components/account/account_context";
import { AutoReplyExperimental } from "@/components/auto_reply/experimental_block";
import { CloneReviewsSection } from "@/components/faces/clone_reviews";
import { FaceSettings, PrivateFacesSettings } from "@/components/faces/face_settings";
import { CloneDigestSection } from "@/components/helped/clone_digest";
import { ConversationCountsSection } from "@/components/helped/conversation_counts";
import { PracticeSection } from "@/components/practice/practice_section";
import type { ReplySettings } from "@/components/replies/replies_owed";
import { notifyRepliesChanged, watchRepliesOwed } from "@/components/replies/replies_watch";
import { syncAskedKey } from "@/components/replies/reply_draft_panel";

const SWITCHES: Array<{ key: keyof ReplySettings; label: string }> = [
  { key: "draftSync", label: "Sync drafts to your phone (your draft and a one-line summary only)" },
  { key: "autoDraft", label: "Write drafts automatically (each sends up to 20 messages to your assistant)" },
  { key: "dailyNudge", label: "Daily reminder on this computer (one notification a day, like “3 people are waiting for your reply”; no names)" },
];

export function ReplySettingsBlock({ owner }: { owner: string }) {
  const { list, reload } = watchRepliesOwed(owner);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const [local, setLocal] = useState<ReplySettings>({});
  if (!list?.settings) return null;
  const settings = { ...list.settings, ...local };
  const change = async (key: keyof ReplySettings, value: boolean) => {
    if (saving) return;
    setSaving(true);
    setError("");
    try {
      await invoke("reply_settings", { expectedOwner: owner, [key]: value });
      if (key === "draftSync") writeStored(syncAskedKey(owner), "true");
      setLocal((current) => ({ ...current, [key]: value }));
      notifyRepliesChanged();
      reload();
    } catch {
      setError("The setting could not be saved. Try again.");
    } finally {
      setSaving(false);
    }
  };
  return (
    <section className="os-card" aria-label="Reply suggestions settings">
      <h3 className="os-card-title">Reply suggestions</h3>
      <p className="os-muted">
        With “Update Ostrel contacts” on, a direct conversation whose latest message you have not answered for an hour (up to 30 days) shows in
        People to reply to on Today and as Needs reply in Pending Replies: the contact, the app and when, never message text. Replying closes
        it. People who are not Ostrel contacts show on this computer only.
      </p>
      {SWITCHES.map(({ key, label }) => (
        <label key={key} className="ostrel-check">
          <input type="checkbox" checked={settings[key] === true} disabled={saving} onChange={(event) => void change(key, event.target.checked)} />
          <span>{label}</span>
        </label>
      ))}
      {error && <p role="alert">{error}</p>}
    </section>
  );
}

export function ReplySuggestionsSection() {
  const account = useOstrelCloudOptional();
  const owner = account?.identity?.sub ?? null;
  return (
    <div className="ostrel-reply-suggestions">
      <h2>Reply suggestions</h2>
      <p className="os-muted">
        Who is waiting on you shows in People to reply to on Today. Turn on “Update Ostrel contacts” for iMessage, WhatsApp or Instagram in
        Settings → Local app access to feed it.
      </p>
      {!owner || !isDesktop() ? (
        <p>Sign in to Ostrel on this computer to change reply suggestions.</p>
      ) : (
        <div key={owner} className="ostrel-reply-suggestion-blocks">
          <ReplySettingsBlock owner={owner} />
          <AutoReplyExperimental owner={owner} />
          <FaceSettings owner={owner} face="public" />
          <PrivateFacesSettings owner={owner} />
          <CloneReviewsSection owner={owner} />
          <ConversationCountsSection owner={owner} />
          <CloneDigestSection owner={owner} />
          <PracticeSection owner={owner} />
        </div>
      )}
    </div>
  );
}
