// Page downloads: the file is offered through a temporary link with a file
// name, and ostrel-desktop's shell saves it into the download folder under a
// cleaned name, next to (never over) a file of the same name.

export function downloadFile(href: string, name: string): void {
  if (typeof document === "undefined") return;
  const link = document.createElement("a");
  link.href = href;
  link.download = name;
  link.rel = "noopener";
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
}

// Downloads a text as a file of the given type.
export function downloadText(text: string, name: string, type: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  try {
    downloadFile(url, name);
  } finally {
    setTimeout(() => URL.revokeObjectURL(url), 10_000);
  }
}
