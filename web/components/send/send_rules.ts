// What each messaging source allows and says in a reviewed send: the review
// and confirm buttons, the limits, the lines of the review card and the text
// of every outcome.

import { useEffect, useState } from "react";
import { invoke } from "@/lib/bridge";
import { effectiveAccessMode, type PermissionSettings } from "@/components/permissions/permission_settings";
import { kWhatsAppHelperSetting } from "@/components/readers/source_files";

export type SendSource = "messages" | "whatsapp" | "instagram" | "signal" | "telegram";
export const SEND_SOURCES: readonly SendSource[] = ["messages", "whatsapp", "instagram", "signal", "telegram"];

export type SendState = "prepared" | "submitted" | "handed_off" | "not_started" | "cancelled" | "unknown" | "attempted";

export interface SendRecord {
  id: string;
  source?: string;
  route?: string;
  peer?: string;
  text: string;
  created_at?: number;
}

export interface SendReview {
  draft: SendRecord;
  state: string;
  receipt?: string;
}

export interface SendRules {
  source: SendSource;
  app: string;
  threadWord: string;
  reviewLabel: string;
  textLimit: number;
  // Where the owner looks to learn what happened to a send: the app, or for
  // the apps Linux does not have, that app on the owner's phone.
  checkIn: string;
  hint: string;
  cannotSend: string;
  introduction?: string;
  recipientLine(peer: string, name: string): string;
  routeLine?(route: string): string;
  confirmText(review: SendReview, name: string): string;
  confirmLabel(review: SendReview): string;
}

export const kMaxSendBytes = 8_000;

export function isDirectWhatsApp(review: SendReview | null | undefined): boolean {
  return typeof review?.draft.route === "string" && review.draft.route.startsWith("direct:");
}

function fromOstrel(source: SendSource, app: string, threadWord: string, account: string, rest: Partial<SendRules>): SendRules {
  return {
    source,
    app,
    threadWord,
    reviewLabel: "Review and send from Ostrel",
    textLimit: 8_000,
    checkIn: app,
    hint: "",
    cannotSend: "",
    recipientLine: (_peer, name) => `${app} ${threadWord === "chat" ? "chat" : "conversation"} with ${name}`,
    confirmText: (_review, name) => `Confirming sends this exact text from your ${account} to your direct ${threadWord} with ${name}, once.`,
    confirmLabel: () => "Send from Ostrel",
    ...rest,
  };
}

// Sending an iMessage needs the Messages app, which Linux does not have: the
// views say so where the send controls would stand, whatever the Messages
// access mode, and keep the draft for the owner to copy.
export const kIMessageSendingUnavailable = "Sending iMessages is not available on Linux: there is no Messages app here to send through.";
export const kSendsIMessages: boolean = false;

// Linux has no WhatsApp app to hand a reviewed message to: only the WhatsApp
// helper sends one, once it is linked and allowed to send. A build without
// the helper cannot send WhatsApp messages at all, so its texts say that, and
// point to what works instead: copying the draft, and the WhatsApp Web
// accounts, which read and send in their own windows.
export interface WhatsAppSendTexts {
  cannotSend: string;
  noHandoff: string;
  hint: string;
}

export const kWhatsAppWebWhere = "Integrations → WhatsApp";
export const kWhatsAppNotFromOstrel = "Sending WhatsApp messages is not available from Ostrel on this computer.";
export const kWhatsAppWebSends = `WhatsApp Web accounts you set up in ${kWhatsAppWebWhere} read and send in their own window.`;

const kWithoutHelper: WhatsAppSendTexts = {
  cannotSend: `${kWhatsAppNotFromOstrel} You can copy a draft and send it from WhatsApp on your phone. ${kWhatsAppWebSends}`,
  noHandoff:
    "There is no WhatsApp app on Linux to open this message in, and sending WhatsApp messages is not available from Ostrel on this computer. Copy it and send it from WhatsApp on your phone.",
  hint: `${kWhatsAppNotFromOstrel} Copy the text and send it from WhatsApp on your phone.`,
};

const kWithHelper: WhatsAppSendTexts = {
  cannotSend: `Sending WhatsApp messages needs the WhatsApp helper: there is no WhatsApp app on Linux to open a reviewed message in. Choose Reviewed interaction for WhatsApp, then link WhatsApp and turn on Send WhatsApp messages from Ostrel in ${kWhatsAppHelperSetting}. Every message waits for you to confirm it; Ostrel cannot confirm delivery.`,
  noHandoff: `There is no WhatsApp app on Linux to open this message in, so it cannot be sent from here yet. Link WhatsApp and turn on Send WhatsApp messages from Ostrel in ${kWhatsAppHelperSetting}, then review it again.`,
  hint: `Check that WhatsApp is linked and Send WhatsApp messages from Ostrel is on in ${kWhatsAppHelperSetting}, then try again.`,
};

export function whatsAppSendTexts(helper: boolean): WhatsAppSendTexts {
  return helper ? kWithHelper : kWithoutHelper;
}

// Telegram sends only through its live connection, whose helper a build may
// not have: without it nothing in Settings turns sending on.
const kTelegramWithoutHelper = {
  hint: "Sending Telegram messages needs the Telegram live connection, whose helper is not installed on this computer.",
  cannotSend:
    "Ostrel reads only who and when from your Telegram export, never message text. Open Telegram to read and reply; sending from Ostrel needs the Telegram live connection, whose helper is not installed on this computer.",
};
const kTelegramWithHelper = {
  hint: "Check Settings → Local app access → Telegram and try again.",
  cannotSend:
    "Ostrel reads only who and when from your Telegram export, never message text. Open Telegram to read and reply, or turn on Send Telegram messages from Ostrel in Settings → Local app access → Telegram.",
};

// This build's texts, without a helper.
export const kWhatsAppCannotSend = kWithoutHelper.cannotSend;
export const kWhatsAppNoHandoff = kWithoutHelper.noHandoff;

export const SEND_RULES: Record<SendSource, SendRules> = {
  messages: {
    source: "messages",
    app: "Messages",
    threadWord: "conversation",
    reviewLabel: "Review and send",
    textLimit: 8_000,
    checkIn: "Messages on your phone",
    hint: kIMessageSendingUnavailable,
    cannotSend: kIMessageSendingUnavailable,
    recipientLine: (peer) => `iMessage recipient: ${peer}`,
    routeLine: () => "Existing direct iMessage conversation",
    confirmText: () => "Confirming sends this exact text to this iMessage conversation. Delivery may remain unverified.",
    confirmLabel: () => "Confirm and send iMessage",
  },
  whatsapp: {
    source: "whatsapp",
    app: "WhatsApp",
    threadWord: "chat",
    reviewLabel: "Review WhatsApp message",
    textLimit: 8_000,
    checkIn: "WhatsApp on your phone",
    hint: kWithoutHelper.hint,
    cannotSend: kWithoutHelper.cannotSend,
    recipientLine: (peer) => `WhatsApp recipient: ${peer}`,
    routeLine: (route) => `International phone: +${route.replace(/^direct:/, "")}`,
    confirmText: (review) =>
      isDirectWhatsApp(review)
        ? "Confirming sends this exact text directly from your WhatsApp account, through Ostrel on this computer. Delivery may remain unverified."
        : kWithoutHelper.noHandoff,
    // A hand-off would open a WhatsApp app, which Linux does not have: it is not offered.
    confirmLabel: (review) => (isDirectWhatsApp(review) ? "Send from Ostrel" : ""),
  },
  instagram: fromOstrel("instagram", "Instagram", "conversation", "Instagram account", {
    hint: "Check Settings → Instagram DMs and try again.",
    cannotSend: "Open Instagram to reply, or turn on Send Instagram messages from Ostrel in Settings → Instagram DMs.",
  }),
  signal: fromOstrel("signal", "Signal", "conversation", "linked Signal account", {
    hint: "Check Integrations → Signal and try again.",
    cannotSend:
      "Ostrel keeps only who and when for Signal, never message text. Open Signal to read and reply, or turn on Send Signal messages from Ostrel in Integrations → Signal.",
    introduction:
      "Ostrel keeps only who and when for Signal, never message text. You can write a message here and send it from your linked Signal account after reviewing it.",
  }),
  telegram: fromOstrel("telegram", "Telegram", "chat", "Telegram account", {
    textLimit: 4_096,
    hint: kTelegramWithoutHelper.hint,
    cannotSend: kTelegramWithoutHelper.cannotSend,
    introduction: "You can write a message here and send it from your Telegram account through Ostrel’s live connection after reviewing it.",
  }),
};

// The rules of `source`; for WhatsApp and Telegram with the texts of a build
// that has the source's helper when `helper` says this one has.
export function sendRules(source: string, helper = false): SendRules | null {
  if (!(SEND_SOURCES as readonly string[]).includes(source)) return null;
  const rules = SEND_RULES[source as SendSource];
  if (!helper) return rules;
  if (source === "telegram") return { ...rules, ...kTelegramWithHelper };
  if (source !== "whatsapp") return rules;
  return {
    ...rules,
    hint: kWithHelper.hint,
    cannotSend: kWithHelper.cannotSend,
    confirmText: (review, name) => (isDirectWhatsApp(review) ? rules.confirmText(review, name) : kWithHelper.noHandoff),
  };
}

export function sendOutcomeText(state: string, source: string, helper = false): string {
  const rules = sendRules(source, helper);
  const app = rules?.app ?? source;
  const checkIn = rules?.checkIn ?? app;
  switch (state) {
    case "prepared":
      return "Awaiting review";
    case "submitted":
      return "Sent from Ostrel · delivery unverified";
    case "handed_off":
      return `Opened in ${app} · press Send there`;
    case "not_started":
      return `Not sent · nothing went to ${app}. ${rules?.hint ?? ""}`.trimEnd();
    case "cancelled":
      return "Cancelled · something changed since you reviewed it, so nothing was sent";
    case "unknown":
    case "attempted":
      return `Outcome unknown — check ${checkIn} before sending again`;
    default:
      return `Saved attempt · check ${checkIn}`;
  }
}

export function utf8Bytes(text: string): number {
  return new TextEncoder().encode(text).length;
}

// Whether the owner may send from `source` now. The send switches of
// Instagram and Signal are read from their status commands; any failure
// means no.
export async function canSendFrom(source: string, owner: string, settings: PermissionSettings): Promise<boolean> {
  try {
    switch (source) {
      case "messages":
        return kSendsIMessages && effectiveAccessMode(settings, source) === "interact";
      case "whatsapp": {
        if (effectiveAccessMode(settings, source) !== "interact") return false;
        const status = await invoke<{ owner?: unknown; sendEnabled?: unknown; capabilities?: { send?: unknown } } | null>(
          "whatsapp_helper_status",
          { expectedOwner: owner },
        );
        return status?.owner === owner && status.sendEnabled === true && status.capabilities?.send === true;
      }
      case "instagram": {
        const status = await invoke<{ owner?: unknown; enabled?: unknown; connected?: unknown } | null>(
          "instagram_send_status",
          { expectedOwner: owner },
        );
        return status?.owner === owner && status.enabled === true && status.connected === true;
      }
      case "signal": {
        const status = await invoke<{ owner?: unknown; enabled?: unknown } | null>("signal_send_status", { expectedOwner: owner });
        return status?.owner === owner && status.enabled === true;
      }
      case "telegram": {
        const status = await invoke<{ owner?: unknown; sendReady?: unknown } | null>("telegram_live_status", { expectedOwner: owner });
        return status?.owner === owner && status.sendReady === true;
      }
      default:
        return false;
    }
  } catch {
    return false;
  }
}

// Whether this build has a source's helper, as its status command tells
// for the owner; false until that is known, and when it cannot be read.
async function helperBuilt(command: "whatsapp_helper_status" | "telegram_live_status", owner: string): Promise<boolean> {
  try {
    const status = await invoke<{ owner?: unknown; installed?: unknown } | null>(command, { expectedOwner: owner });
    return status?.owner === owner && status.installed === true;
  } catch {
    return false;
  }
}

export function whatsAppHelperBuilt(owner: string): Promise<boolean> {
  return helperBuilt("whatsapp_helper_status", owner);
}

export function telegramHelperBuilt(owner: string): Promise<boolean> {
  return helperBuilt("telegram_live_status", owner);
}

function useHelperBuilt(read: (owner: string) => Promise<boolean>, owner: string | null): boolean {
  const [built, setBuilt] = useState(false);
  useEffect(() => {
    setBuilt(false);
    if (!owner) return;
    let gone = false;
    void read(owner).then((answer) => {
      if (!gone) setBuilt(answer);
    });
    return () => {
      gone = true;
    };
  }, [read, owner]);
  return built;
}

export function useWhatsAppHelperBuilt(owner: string | null): boolean {
  return useHelperBuilt(whatsAppHelperBuilt, owner);
}

export function useTelegramHelperBuilt(owner: string | null): boolean {
  return useHelperBuilt(telegramHelperBuilt, owner);
}

// Whether this build has the helper `source` sends through, for the owner;
// false for a source that has none.
export function useSendHelperBuilt(source: string | null | undefined, owner: string | null): boolean {
  const whatsapp = useWhatsAppHelperBuilt(source === "whatsapp" ? owner : null);
  const telegram = useTelegramHelperBuilt(source === "telegram" ? owner : null);
  if (source === "whatsapp") return whatsapp;
  return source === "telegram" && telegram;
}
