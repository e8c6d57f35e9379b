// The pure steps of search by meaning on the Photos page: the analysis
// line and its control, when to launch it, and what the search model card
// shows for each state of the optional larger model.

export interface AnalysisStatus {
  photos?: number;
  analyzed?: number;
  remaining?: number;
  phase?: string;
  running?: boolean;
  paused?: boolean;
  notLocal?: number;
  failed?: number;
  target?: { analyzed?: number; photos?: number } | null;
  model?: string;
  modelError?: string | null;
  session?: { analyzed?: number; msPerPhoto?: number; loadMs?: number } | null;
}

const n = (value: number | undefined) => (value ?? 0).toLocaleString();

export function analysisLine(status: AnalysisStatus): string {
  if (status.phase === "unsupported") return "Search by meaning is not available on this computer.";
  if (status.phase === "model_error") return "Search by meaning is unavailable: the on-device model could not load. Name and place search still work.";
  const parts = [`${n(status.analyzed)} of ${n(status.photos)} photos ready for search by meaning`];
  if (status.paused) parts.push("Paused");
  else if (status.phase === "paused_thermal") parts.push("Paused while this computer cools down");
  else if (status.phase === "paused_low_power") parts.push("Paused in Low Power Mode");
  else if (status.phase === "indexing" || status.phase === "starting") parts.push("Analyzing on this computer…");
  else if (status.phase === "checking_new") parts.push("Checking for new photos…");
  else if (status.phase === "idle" && (status.remaining ?? 0) === 0) parts.push("Up to date");
  if ((status.notLocal ?? 0) > 0) parts.push(`${n(status.notLocal)} not on this computer, skipped`);
  if (status.target) parts.push(`Improving search: ${n(status.target.analyzed)} of ${n(status.target.photos)} photos analyzed again`);
  return parts.join(" · ");
}

// The pause or resume control, shown while analysis runs, is paused or has work left.
export function analysisControl(status: AnalysisStatus): { text: string; operation: "pause" | "start" } | null {
  if (!(status.running || status.paused || (status.remaining ?? 0) > 0)) return null;
  return status.paused ? { text: "Resume analysis", operation: "start" } : { text: "Pause analysis", operation: "pause" };
}

export function shouldLaunch(status: AnalysisStatus): boolean {
  return !status.running && !status.paused && status.phase !== "unsupported" && status.phase !== "model_error";
}

export interface ModelStatus {
  state?: string;
  consent?: string;
  done?: number;
  total?: number;
  error?: string | null;
}

export type ModelOperation = "model_download" | "model_download_anyway" | "model_decline" | "model_remove";

export interface ModelCardView {
  title: string;
  texts: string[];
  actions: { label: string; operation: ModelOperation | "confirm_remove" | "offer" }[];
}

export const kModelPollStates = new Set(["downloading", "verifying", "metered", "removing"]);

const mb = (bytes: number | undefined) => Math.round((bytes ?? 0) / 1_000_000).toLocaleString();
const kKeepsWorking = "Search keeps working as it does now.";

function failedText(error: string | null | undefined): string {
  if (error === "checksum") return `The download failed its safety check and was removed. ${kKeepsWorking}`;
  if (error === "disk_full") return `This computer needs about 1.6 GB free for the search model. ${kKeepsWorking}`;
  if (error === "disk") return `Ostrel could not save the search model on this computer. ${kKeepsWorking}`;
  return `The search model could not download. Check your connection and try again. ${kKeepsWorking}`;
}

// What the card shows; `offered` is the owner asking to see the offer again after declining.
export function modelCard(status: ModelStatus, offered: boolean): ModelCardView {
  const state = status.state;
  if (state === "installed" || state === "removing") {
    return {
      title: state === "removing" ? "Removing the search model…" : "Improved search model is on this computer",
      texts: [],
      actions: state === "removing" ? [] : [{ label: "Remove model", operation: "confirm_remove" }],
    };
  }
  if (state === "metered") {
    return {
      title: "Search model download paused: this connection may charge for data, such as a phone hotspot or Low Data Mode. It continues by itself on another connection.",
      texts: [],
      actions: [
        { label: "Continue anyway", operation: "model_download_anyway" },
        { label: "Cancel download", operation: "model_decline" },
      ],
    };
  }
  if (state === "downloading" || state === "verifying") {
    return {
      title: state === "verifying" ? "Checking the search model…" : `Downloading search model: ${mb(status.done)} of ${mb(status.total)} MB`,
      texts: [],
      actions: [{ label: "Cancel download", operation: "model_decline" }],
    };
  }
  if (state === "failed") {
    return {
      title: failedText(status.error),
      texts: [],
      actions: [
        { label: "Try again", operation: "model_download" },
        { label: "Not now", operation: "model_decline" },
      ],
    };
  }
  if (status.consent === "granted") {
    return {
      title: `Search model download paused at ${mb(status.done)} of ${mb(status.total)} MB`,
      texts: [],
      actions: [
        { label: "Continue download", operation: "model_download" },
        { label: "Cancel download", operation: "model_decline" },
      ],
    };
  }
  if (status.consent === "declined" && !offered) {
    return { title: "", texts: [], actions: [{ label: "Improve search by meaning", operation: "offer" }] };
  }
  return {
    title: "Improve search by meaning",
    texts: [
      `Download a larger search model for sharper results and searches in other languages, such as Chinese, Japanese and Malay. It is about ${mb(status.total)} MB from Hugging Face and takes up to about 1.6 GB on this computer.`,
      "Nothing about you or your photos is sent, and analysis stays on this computer. Search keeps working as it does now while the model downloads and your photos are analyzed again in the background.",
    ],
    actions: [
      { label: "Not now", operation: "model_decline" },
      { label: "Download", operation: "model_download" },
    ],
  };
}
