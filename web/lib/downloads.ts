// Page downloads: the file is offered through a temporary link of the
// page's own origin with a file name, and ostrel-desktop's shell saves it
// into the download folder under a cleaned name, next to (never over) a file
// of the same name. Data addresses are turned into blobs first, so that the
// shell only ever sees downloads of the interface's own origin.

function blobOfDataAddress(address: string): Blob | null {
  const match = /^data:([^,;]*)((?:;[^,;]*)*?)(;base64)?,(.*)$/s.exec(address);
  if (!match) return null;
  const [, type, , base64, payload] = match;
  try {
    if (!base64) return new Blob([decodeURIComponent(payload)], { type: type || "text/plain" });
    const binary = atob(payload);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return new Blob([bytes], { type: type || "application/octet-stream" });
  } catch {
    return null;
  }
}

function clickDownload(href: string, name: string): void {
  const link = document.createElement("a");
  link.href = href;
  link.download = name;
  link.rel = "noopener";
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
}

function downloadBlob(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  try {
    clickDownload(url, name);
  } finally {
    setTimeout(() => URL.revokeObjectURL(url), 10_000);
  }
}

// Downloads an image or file the page holds (a data: or blob: address).
export function downloadFile(address: string, name: string): void {
  if (typeof document === "undefined") return;
  if (address.startsWith("data:")) {
    const blob = blobOfDataAddress(address);
    if (blob) downloadBlob(blob, name);
    return;
  }
  if (address.startsWith("blob:")) clickDownload(address, name);
}

// Downloads a text as a file of the given type.
export function downloadText(text: string, name: string, type: string): void {
  if (typeof document === "undefined") return;
  downloadBlob(new Blob([text], { type }), name);
}
