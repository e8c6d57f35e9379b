import type { Metadata, Viewport } from "next";
import type { ReactNode } from "react";
import { RootProviders } from "@/components/shell/root_providers";
import { kScriptNoncePlaceholder } from "@/lib/page_nonce";
import "./globals.css";
import "./render.css";
import "./views.css";

export const metadata: Metadata = {
  title: "Ostrel",
  description: "Your private desktop companion for local context",
  icons: { icon: [{ url: "/favicon.ico", sizes: "16x16" }] },
};

export const viewport: Viewport = {
  width: "device-width",
  initialScale: 1,
  themeColor: "#050505",
  colorScheme: "dark",
};

export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    <html lang="en" style={{ background: "#050505", colorScheme: "dark" }}>
      <head>
        <link rel="preload" href="/ostrel-logo.svg" as="image" type="image/svg+xml" />
        <script
          type="application/json"
          id="ostrel-artifact-nonce"
          nonce={kScriptNoncePlaceholder}
          dangerouslySetInnerHTML={{ __html: "{}" }}
        />
      </head>
      <body className="antialiased" style={{ background: "#050505", colorScheme: "dark" }}>
        <RootProviders>{children}</RootProviders>
      </body>
    </html>
  );
}
