"use client";

// The code editor of the file workspace: Monaco from the interface's own
// assets (never a download), with its editor worker served by the program's
// scheme; where the web view refuses workers, Monaco runs on the page.

import Editor, { loader } from "@monaco-editor/react";
import * as monaco from "monaco-editor/editor/editor.api";
import "monaco-editor/basic-languages/monaco.contribution";

declare global {
  interface Window {
    MonacoEnvironment?: { getWorker(workerId: string, label: string): Worker };
  }
}

window.MonacoEnvironment = {
  getWorker: () => new Worker(new URL("monaco-editor/editor/editor.worker", import.meta.url), { type: "module" }),
};
loader.config({ monaco });

const kTheme = "ostrel-dark";
monaco.editor.defineTheme(kTheme, {
  base: "vs-dark",
  inherit: true,
  rules: [],
  colors: { "editor.background": "#15171E" },
});

export interface CodeEditorProps {
  path: string;
  value: string;
  readOnly: boolean;
  onChange(text: string): void;
}

export default function CodeEditor({ path, value, readOnly, onChange }: CodeEditorProps) {
  return (
    <Editor
      path={path}
      value={value}
      defaultLanguage="typescript"
      theme={kTheme}
      onChange={(text) => onChange(text ?? "")}
      options={{
        readOnly,
        minimap: { enabled: false },
        fontSize: 14,
        lineHeight: 24,
        fontFamily: "'JetBrains Mono', 'Fira Code', Consolas, monospace",
        fontLigatures: true,
        scrollBeyondLastLine: false,
        automaticLayout: true,
        padding: { top: 16 },
      }}
    />
  );
}
