// The pictures the interface ships in public/: the agent's face in each
// state as the face component draws it still, the square face pictures, the
// artwork every catalogue card and local app names, and a provenance record
// whose checksums match its files. With OSTREL_WRITE_PICTURES=1 the face
// SVGs are written instead of compared (scripts/make_pictures.mjs draws the
// rest from them).

import { describe, expect, it } from "vitest";
import { createHash } from "node:crypto";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { renderToStaticMarkup } from "react-dom/server";
import { AgentFace } from "@/components/agent/agent_face";
import type { Expression } from "@/components/agent/agent_expression";
import { CATALOGUE, LOCAL_APP_CATALOGUE, integrationImage, localAppImage } from "@/components/integrations/catalogue";
import { kLinearImage } from "@/components/integrations/linear_connection_card";
import { appMarkImage, type AppMarkName } from "@/components/shell/app_mark";

const kPublic = join(__dirname, "..", "public");
const kFaces: Expression[] = [
  "cross", "drowsy", "effort", "focused", "happy", "heart", "neutral", "proud",
  "sad", "sleepy", "squint", "star", "surprised", "thinking", "typing", "waiting",
];

// The still face as a picture of its own: 96 × 96 on the 100 × 100 canvas.
function facePicture(expression: Expression): string {
  const markup = renderToStaticMarkup(<AgentFace expression={expression} size={96} clock={null} />);
  const id = /id="([^"]+)h"/.exec(markup)?.[1] ?? "";
  return (
    markup
      .split(id)
      .join("face-")
      .replace(/ data-[a-z-]+="[^"]*"| aria-hidden="true"/g, "")
      .replace("<svg ", '<svg xmlns="http://www.w3.org/2000/svg" ') + "\n"
  );
}

function pngSize(file: string): { width: number; height: number } {
  const bytes = readFileSync(file);
  expect(bytes.subarray(1, 4).toString("latin1")).toBe("PNG");
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

const inPublic = (address: string) => join(kPublic, address.replace(/^\//, ""));

describe("the pictures the interface ships", () => {
  it("holds the agent's face in every state as the face draws it, and /ostrel-bot.svg as its neutral face", () => {
    for (const expression of kFaces) {
      const file = join(kPublic, "agent-face", `${expression}.svg`);
      if (process.env.OSTREL_WRITE_PICTURES === "1") writeFileSync(file, facePicture(expression));
      expect(existsSync(file), file).toBe(true);
      expect(readFileSync(file, "utf8"), expression).toBe(facePicture(expression));
    }
    expect(readFileSync(join(kPublic, "agent-face", "neutral.svg"), "utf8")).toContain('width="96" height="96"');
    expect(readFileSync(join(kPublic, "ostrel-bot.svg"), "utf8")).toBe(readFileSync(join(kPublic, "agent-face", "neutral.svg"), "utf8"));
  });

  it.each([16, 32, 64, 128, 256])("holds the face as a square PNG of %i pixels", (size) => {
    expect(pngSize(join(kPublic, "agent-face", `ostrel-bot-${size}.png`))).toEqual({ width: size, height: size });
  });

  it("holds the artwork of every catalogue entry, of Linear, of every local app and of every app mark", () => {
    const addresses = [
      ...CATALOGUE.map((entry) => integrationImage(entry.id)),
      kLinearImage,
      integrationImage("google"),
      integrationImage("coincess"),
      ...LOCAL_APP_CATALOGUE.map((app) => localAppImage(app.id)),
      ...(["messages", "whatsapp", "instagram", "telegram", "signal"] as AppMarkName[]).map(appMarkImage),
    ];
    expect(addresses.filter((address) => address === null)).toEqual([]);
    for (const address of addresses as string[]) {
      expect(existsSync(inPublic(address)), address).toBe(true);
      expect(pngSize(inPublic(address)), address).toEqual({ width: 256, height: 256 });
    }
    expect(integrationImage("no_such_brand")).toBeNull();
    expect(integrationImage("constructor")).toBeNull();
  });

  it("keeps a provenance record whose every checksum matches its file, and the notes beside the artwork", () => {
    const records = JSON.parse(readFileSync(join(kPublic, "assets", "integrations", "sources.json"), "utf8")) as Record<string, string>[];
    expect(records.length).toBe(26);
    for (const record of records) {
      expect(Object.keys(record).sort()).toEqual(["app", "file", "method", "retrieved", "sha256", "source"]);
      const file = join(kPublic, record.file);
      expect(existsSync(file), record.file).toBe(true);
      expect(createHash("sha256").update(readFileSync(file)).digest("hex"), record.file).toBe(record.sha256);
      expect(record.retrieved).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    }
    expect(existsSync(join(kPublic, "assets", "integrations", "README.md"))).toBe(true);
    expect(existsSync(join(kPublic, "icons", "apps", "README.md"))).toBe(true);
  });
});
