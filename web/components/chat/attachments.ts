// The checks an attachment passes before it joins a message: at most four
// images under 2 MB together, at most five readable text files of 200 KB each
// and 300 KB together. Files that often hold secrets (.env) are refused by
// name; binary formats by type.

import { utf8Length, type AttachedFile } from "@/components/chat/file_blocks";
import type { ImageAttachment } from "@/components/chat/turn_request";

export const kMaxImages = 4;
export const kMaxImageBatchBytes = 2_097_152;
export const kMaxImageBase64Chars = 2_796_208;
export const kMaxFiles = 5;
export const kMaxFileBytes = 204_800;
export const kMaxFilesBytes = 307_200;

export const IMAGE_TYPES: ReadonlySet<string> = new Set(["image/png", "image/jpeg", "image/webp", "image/gif"]);

export const TEXT_EXTENSIONS: ReadonlySet<string> = new Set(
  "md markdown txt text csv tsv json jsonl log yaml yml xml html htm css js mjs cjs ts tsx jsx py rs go java rb sh sql toml ini".split(" "),
);

// The file chooser's accept list.
export const kAcceptedFiles = ["image/png", "image/jpeg", "image/webp", "image/gif", "text/*", ...Array.from(TEXT_EXTENSIONS, (ext) => `.${ext}`)].join(",");

export const AttachTexts = {
  noImages: "Images cannot be attached here.",
  fourImages: "Choose up to four images.",
  imagesSize: "Keep images under 2 MB in total.",
  imageType: "Choose PNG, JPEG, WebP or GIF images.",
  imageRead: "Could not read the image.",
  imagesTogether: "Choose up to four images under 2 MB in total.",
  noFiles: "Text files cannot be attached here.",
  changed: "Attachments changed. Try again.",
  attached: "Attached. Shared only when you send.",
  failed: "Could not read this file.",
} as const;

// The part of an attachment the checks read; a browser File fits it.
export interface PickedFile {
  name: string;
  type: string;
  size: number;
  text(): Promise<string>;
  arrayBuffer(): Promise<ArrayBuffer>;
}

function extension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

export function isEnvFileName(name: string): boolean {
  const lower = name.toLowerCase();
  return lower === ".env" || lower.startsWith(".env.") || lower.endsWith(".env");
}

// Why a file is refused before it is read, or null.
export function fileTypeProblem(file: Pick<PickedFile, "name" | "type">): string | null {
  if (isEnvFileName(file.name)) return `${file.name}: .env files usually hold passwords and keys, so Ostrel does not attach them.`;
  const ext = extension(file.name);
  if (TEXT_EXTENSIONS.has(ext) || file.type.startsWith("text/")) return null;
  if (ext === "pdf" || file.type === "application/pdf") return `${file.name}: PDFs are not supported yet.`;
  if (file.type.startsWith("audio/") || file.type.startsWith("video/")) return `${file.name}: audio and video are not supported yet.`;
  return `${file.name}: only images and text files (such as .md, .txt, .csv, .json or code) can be attached.`;
}

// Why read text is refused, or null: NUL characters, or more than eight
// replacement characters that are also over 1 % of the text.
export function textProblem(name: string, text: string): string | null {
  if (text.includes("\u0000")) return `${name} is not readable text.`;
  const replaced = text.split("\uFFFD").length - 1;
  if (replaced > 8 && replaced > text.length / 100) return `${name} is not readable text.`;
  if (!text.trim()) return `${name} is empty.`;
  return null;
}

function toBase64(buffer: ArrayBuffer): string {
  const bytes = new Uint8Array(buffer);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export interface AttachResult {
  images: ImageAttachment[];
  files: AttachedFile[];
  problems: string[];
}

export interface AttachOptions {
  takesImages: boolean;
  takesFiles: boolean;
}

// Reads a batch against what is already attached; returns only the new items.
export async function readAttachments(
  picked: readonly PickedFile[],
  existingImages: readonly ImageAttachment[],
  existingFiles: readonly AttachedFile[],
  options: AttachOptions,
): Promise<AttachResult> {
  const problems: string[] = [];
  const imageFiles = picked.filter((file) => file.type.startsWith("image/"));
  const others = picked.filter((file) => !file.type.startsWith("image/"));
  let images: ImageAttachment[] = [];
  if (imageFiles.length > 0) images = await readImages(imageFiles, existingImages, options.takesImages, problems);
  const files: AttachedFile[] = [];
  if (others.length > 0 && !options.takesFiles) problems.push(AttachTexts.noFiles);
  else {
    let total = existingFiles.reduce((sum, file) => sum + file.size, 0);
    for (const file of others) {
      const typeProblem = fileTypeProblem(file);
      if (typeProblem) {
        problems.push(typeProblem);
        continue;
      }
      if (existingFiles.length + files.length >= kMaxFiles) {
        problems.push(`${file.name}: attach up to 5 files per message.`);
        continue;
      }
      const tooLarge = `${file.name} is larger than 200 KB, the limit for one file.`;
      if (file.size > kMaxFileBytes) {
        problems.push(tooLarge);
        continue;
      }
      let text: string;
      try {
        text = await file.text();
      } catch {
        problems.push(`${file.name} could not be read.`);
        continue;
      }
      const readable = textProblem(file.name, text);
      if (readable) {
        problems.push(readable);
        continue;
      }
      const size = utf8Length(text);
      if (size > kMaxFileBytes) {
        problems.push(tooLarge);
        continue;
      }
      if (total + size > kMaxFilesBytes) {
        problems.push(`${file.name}: files on one message can total up to 300 KB.`);
        continue;
      }
      total += size;
      files.push({ name: file.name.slice(0, 120), size, text });
    }
  }
  return { images, files, problems };
}

async function readImages(
  batch: readonly PickedFile[],
  existing: readonly ImageAttachment[],
  takesImages: boolean,
  problems: string[],
): Promise<ImageAttachment[]> {
  if (!takesImages) return refuse(problems, AttachTexts.noImages);
  if (batch.length > kMaxImages) return refuse(problems, AttachTexts.fourImages);
  if (batch.reduce((sum, file) => sum + file.size, 0) > kMaxImageBatchBytes) return refuse(problems, AttachTexts.imagesSize);
  if (batch.some((file) => !IMAGE_TYPES.has(file.type))) return refuse(problems, AttachTexts.imageType);
  const read: ImageAttachment[] = [];
  for (const file of batch) {
    try {
      read.push({ name: file.name.slice(0, 200), mimeType: file.type, data: toBase64(await file.arrayBuffer()) });
    } catch {
      return refuse(problems, AttachTexts.imageRead);
    }
  }
  const together = [...existing, ...read];
  if (together.length > kMaxImages || together.reduce((sum, image) => sum + image.data.length, 0) > kMaxImageBase64Chars) {
    return refuse(problems, AttachTexts.imagesTogether);
  }
  return read;
}

function refuse(problems: string[], text: string): ImageAttachment[] {
  problems.push(text);
  return [];
}
