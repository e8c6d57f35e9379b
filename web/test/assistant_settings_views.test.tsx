import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { answerAccessCommands, fakeBridge } from "./fake_bridge";
import { OstrelCloudProvider } from "@/components/account/account_context";
import { PermissionsProvider } from "@/components/permissions/permissions_provider";
import { AiUsageSettings } from "@/components/ai_usage/ai_usage_settings";
import { DailyTokensChart } from "@/components/ai_usage/daily_tokens_chart";
import { ComputerUseSection } from "@/components/computer_use/computer_use_section";
import { computerUseKey, kDefaultComputerUse } from "@/components/computer_use/computer_use_settings";
import type { UsageSummary } from "@/components/ai_usage/usage_format";

const generatedAt = "2026-03-10T12:00:00Z";
const later = "2026-03-10T18:00:00Z";

function summary(extra: Partial<UsageSummary> = {}): UsageSummary {
  return {
    generatedAt,
    today: "2026-03-10",
    days: [{ day: "2026-03-10", runtime: "codex", input_tokens: 1_234, est_cost_usd: 0.25 }],
    runtimes: [
      { runtime: "codex", plan: "chatgpt_plus", state: "near_limit", windows: [{ kind: "5h", used_percent: 85, resets_at: later }], observed_at: generatedAt },
      { runtime: "claude_code", state: "ok", windows: [{ kind: "weekly", used_percent: 50, resets_at: "2026-03-09T00:00:00Z" }], observed_at: generatedAt },
    ],
    order: ["codex", "claude_code", "local"],
    estimateNote: "Costs are list prices.",
    ...extra,
  };
}

describe("the AI usage section", () => {
  it("shows a meter only for a window still ahead, and the ends of the order cannot move", async () => {
    fakeBridge.handle("ostrel_ai_usage", () => summary());
    render(<AiUsageSettings />);
    const codex = await screen.findByRole("listitem", { name: "Codex" });
    expect(within(codex).getByRole("meter", { name: "Codex 5-hour usage" })).toBeTruthy();
    expect(codex.textContent).toContain("85% of 5-hour limit used · resets");
    expect(codex.textContent).toContain("Today 1.2K tokens · ~$0.25 estimated");
    const claude = screen.getByRole("listitem", { name: "Claude Code" });
    expect(within(claude).queryByRole("meter")).toBeNull();
    expect(claude.textContent).toContain("No usage today");
    expect((screen.getByRole("button", { name: "Move Codex up" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Move Local models down" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Costs are list prices. Includes cached input.")).toBeTruthy();
  });

  it("keeps the shown order with an alert when saving fails, and takes the saved order on success", async () => {
    fakeBridge.handle("ostrel_ai_usage", () => summary());
    fakeBridge.handle("ostrel_ai_failover_order", () => {
      throw new Error("");
    });
    render(<AiUsageSettings />);
    fireEvent.click(await screen.findByRole("button", { name: "Move Claude Code up" }));
    expect((await screen.findByRole("alert")).textContent).toBe("The order could not be saved. Try again.");
    const names = () => within(screen.getByRole("list", { name: "Fallback order" })).getAllByRole("listitem").map((item) => item.textContent);
    expect(names()[0]).toContain("Codex");
    expect(fakeBridge.callsOf("ostrel_ai_failover_order")).toEqual([{ order: ["claude_code", "codex", "local"] }]);

    fakeBridge.handle("ostrel_ai_failover_order", () => ["local", "codex", "claude_code"]);
    fireEvent.click(screen.getByRole("button", { name: "Move Local models up" }));
    await waitFor(() => expect(names()[0]).toContain("Local models"));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows Out of usage for an exhausted runtime whose block has passed", async () => {
    fakeBridge.handle("ostrel_ai_usage", () =>
      summary({ runtimes: [{ runtime: "codex", state: "exhausted", blocked_until: "2026-03-10T11:00:00Z", observed_at: generatedAt }] }),
    );
    render(<AiUsageSettings />);
    expect((await screen.findByRole("listitem", { name: "Codex" })).textContent).toContain("Out of usage");
  });

  it("keeps the last summary beside the error of a failed check", async () => {
    let fail = false;
    fakeBridge.handle("ostrel_ai_usage", () => {
      if (fail) throw new Error("no");
      return summary();
    });
    render(<AiUsageSettings />);
    await screen.findByRole("listitem", { name: "Codex" });
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Check now" }));
    expect((await screen.findByRole("alert")).textContent).toBe("AI usage could not be read on this computer. Try again.");
    expect(screen.getByRole("listitem", { name: "Codex" })).toBeTruthy();
    expect(fakeBridge.callsOf("ostrel_ai_usage").at(-1)).toEqual({ days: 30, refreshNow: true });
  });
});

describe("the daily tokens chart", () => {
  it("reads today by default and moves day by day with the arrow keys, never past today", () => {
    const rows = [
      { day: "2026-03-10", runtime: "codex", input_tokens: 1_500 },
      { day: "2026-03-09", runtime: "local", output_tokens: 20_000 },
    ];
    render(<DailyTokensChart rows={rows} today="2026-03-10" days={3} />);
    const live = () => document.querySelector(".os-token-chart-live")!.textContent;
    expect(live()).toMatch(/· 1.5K tokens · Codex 1.5K$/);
    const chart = screen.getByRole("group", { name: "Daily tokens chart. Use the arrow keys to read each day." });
    fireEvent.keyDown(chart, { key: "ArrowRight" });
    expect(live()).toMatch(/· 1.5K tokens/);
    fireEvent.keyDown(chart, { key: "ArrowLeft" });
    expect(live()).toMatch(/· 20K tokens · Local 20K$/);
    const bars = Array.from(document.querySelectorAll<HTMLElement>(".os-token-bar")).map((bar) => bar.style.height);
    expect(bars).toEqual(["96px", `${(1_500 / 20_000) * 96}px`]);
    expect(within(screen.getByRole("list", { name: "Legend" })).getAllByRole("listitem").map((item) => item.textContent)).toEqual(["Codex", "Local"]);
  });

  it("says no usage and takes no focus when every day is zero", () => {
    render(<DailyTokensChart rows={[]} today="2026-03-10" />);
    expect(screen.getByText("No usage recorded yet.")).toBeTruthy();
    expect(screen.queryByRole("group")).toBeNull();
  });
});

describe("the computer use section", () => {
  async function renderSection(signedIn = true) {
    answerAccessCommands();
    if (signedIn) fakeBridge.handle("ostrel_account_status", () => ({ sub: "o" }));
    render(
      <PermissionsProvider>
        <OstrelCloudProvider>
          <ComputerUseSection />
        </OstrelCloudProvider>
      </PermissionsProvider>,
    );
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
  }

  it("asks only for screen capture when Accessibility is granted", async () => {
    fakeBridge.handle("computer_input_status", () => ({ accessibility: true, screenRecording: false }));
    fakeBridge.handle("computer_input_configure", () => ({ accessibility: true, screenRecording: false }));
    fakeBridge.handle("computer_input_request", () => ({ accessibility: true, screenRecording: true, ostrelIt: { listening: true } }));
    await renderSection();
    await waitFor(() => expect(fakeBridge.callsOf("ostrel_account_status").length).toBeGreaterThan(0));
    fireEvent.click(screen.getByRole("switch", { name: "Ostrel it" }));
    expect(await screen.findByText("Ready.")).toBeTruthy();
    expect(fakeBridge.callsOf("computer_input_request")).toEqual([{ kind: "screen_recording" }]);
    expect(fakeBridge.callsOf("computer_input_configure")[0]).toMatchObject({ expectedOwner: "o", ostrelIt: true, runtimeId: "codex", model: null });
    expect(JSON.parse(localStorage.getItem(computerUseKey("o"))!).ostrelIt).toBe(true);
  });

  it("says what the desktop lacks where no Allow button can work", async () => {
    localStorage.setItem(computerUseKey("o"), JSON.stringify({ ...kDefaultComputerUse, ostrelIt: true }));
    fakeBridge.handle("computer_input_status", () => ({
      accessibility: false,
      screenRecording: true,
      missing: "the X server's RECORD extension",
    }));
    await renderSection();
    const row = await screen.findByRole("group", { name: "Accessibility" });
    expect(within(row).getByRole("note").textContent).toBe("Ostrel it needs the X server's RECORD extension.");
    expect(within(row).queryByRole("button", { name: "Allow" })).toBeNull();
    expect(within(screen.getByRole("group", { name: "Screen capture" })).getByText("Allowed")).toBeTruthy();
  });

  it("with Messages off shows writing examples off and disabled, yet sends the stored value", async () => {
    localStorage.setItem(computerUseKey("o"), JSON.stringify({ ...kDefaultComputerUse, ostrelIt: true, writingSamples: true }));
    fakeBridge.handle("computer_input_status", () => ({ accessibility: true, screenRecording: true }));
    fakeBridge.handle("computer_input_configure", () => ({ accessibility: true, screenRecording: true }));
    await renderSection();
    const samples = await screen.findByRole("switch", { name: "Use my sent iMessages as writing examples" });
    expect(samples.getAttribute("aria-checked")).toBe("false");
    expect((samples as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("radio", { name: "Keyboard shortcut" }));
    await waitFor(() => expect(fakeBridge.callsOf("computer_input_configure")).toHaveLength(1));
    expect(fakeBridge.callsOf("computer_input_configure")[0]).toMatchObject({ trigger: "shortcut", writingSamples: true });
  });

  it("rolls a failed change back in the view and the record", async () => {
    fakeBridge.handle("computer_input_configure", () => {
      throw new Error("The shortcut is taken.");
    });
    await renderSection();
    await waitFor(() => expect(fakeBridge.callsOf("ostrel_account_status").length).toBeGreaterThan(0));
    const quick = screen.getByRole("switch", { name: "Quick ask" });
    fireEvent.click(quick);
    expect((await screen.findByRole("alert")).textContent).toBe("The shortcut is taken.");
    expect(quick.getAttribute("aria-checked")).toBe("false");
    expect(JSON.parse(localStorage.getItem(computerUseKey("o"))!).quickAsk).toBe(false);
  });

  it("keeps the first 300 characters of an Ostrel it outcome", async () => {
    localStorage.setItem(computerUseKey("o"), JSON.stringify({ ...kDefaultComputerUse, ostrelIt: true }));
    await renderSection();
    await screen.findByRole("radio", { name: "Double-tap a key" });
    act(() => fakeBridge.emit("ostrel-it", { state: "failed", message: "y".repeat(500) }));
    expect(screen.getByText("y".repeat(300))).toBeTruthy();
  });

  it("signed out shows the defaults and saves nothing", async () => {
    fakeBridge.handle("ostrel_account_status", () => null);
    await renderSection(false);
    const quick = screen.getByRole("switch", { name: "Quick ask" });
    expect(quick.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(quick);
    expect(screen.getByRole("alert").textContent).toBe("Sign in to Ostrel to change these settings.");
    expect(fakeBridge.callsOf("computer_input_configure")).toEqual([]);
    expect(quick.getAttribute("aria-checked")).toBe("false");
  });
});
