import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, renderHook, screen, within } from "@testing-library/react";
import { answerAccessCommands, fakeBridge } from "./fake_bridge";
import { kDefaultAgentName, nameKey } from "@/components/agent/agent_name";
import { useAgentNameSync } from "@/components/agent/agent_name_sync";
import { AgentNameEditor, AgentNameTexts } from "@/components/agent/agent_name_editor";
import { OstrelCloudProvider } from "@/components/account/account_context";
import { PermissionsProvider } from "@/components/permissions/permissions_provider";
import { AgentRuntimesSettings } from "@/components/runtimes/agent_runtimes_settings";

const owner = "owner-1";

function field(): HTMLInputElement {
  return screen.getByRole("textbox", { name: AgentNameTexts.label }) as HTMLInputElement;
}

function face(): string | null {
  return screen.getByRole("group", { name: AgentNameTexts.label }).querySelector("svg")?.getAttribute("data-expression") ?? null;
}

describe("agent name editor", () => {
  it.each([
    ["blur", (input: HTMLInputElement) => fireEvent.blur(input)],
    ["Enter", (input: HTMLInputElement) => fireEvent.keyDown(input, { key: "Enter" })],
  ])("saves the cleaned name on %s and says so", (_, commit) => {
    render(<AgentNameEditor owner={owner} form="full" />);
    expect(field().placeholder).toBe(kDefaultAgentName);
    expect(field().maxLength).toBe(64);
    expect(field().getAttribute("autocomplete")).toBe("off");
    expect(field().getAttribute("spellcheck")).toBe("false");
    expect(screen.getByText(AgentNameTexts.hint)).toBeTruthy();
    fireEvent.change(field(), { target: { value: "  Nova \u200b  Star  " } });
    expect(face()).toBe("typing");
    commit(field());
    expect(window.localStorage.getItem(nameKey(owner))).toBe("Nova Star");
    expect(window.localStorage.getItem("ostrel.agent-name.current")).toBe("Nova Star");
    expect(screen.getByRole("status").textContent).toBe("Saved. Your agent is now called Nova Star.");
    expect(face()).toBe("happy");
    expect(field().value).toBe("Nova Star");
  });

  it("abandons the edit on Escape and saves nothing unchanged", () => {
    window.localStorage.setItem(nameKey(owner), "Iris");
    const renamed = vi.fn();
    window.addEventListener("ostrel-agent-name", renamed);
    render(<AgentNameEditor owner={owner} form="compact" />);
    expect(field().value).toBe("Iris");
    fireEvent.change(field(), { target: { value: "Juno" } });
    fireEvent.keyDown(field(), { key: "Escape" });
    expect(field().value).toBe("Iris");
    expect(face()).toBe("neutral");
    fireEvent.blur(field());
    fireEvent.change(field(), { target: { value: " Iris " } });
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(renamed).not.toHaveBeenCalled();
    expect(screen.getByRole("status").textContent).toBe(AgentNameTexts.hint);
    window.removeEventListener("ostrel-agent-name", renamed);
  });

  it("offers the default name back in the full form only", () => {
    window.localStorage.setItem(nameKey(owner), "Iris");
    const compact = render(<AgentNameEditor owner={owner} form="compact" />);
    expect(screen.queryByRole("button", { name: "Use Ostrel Bot" })).toBeNull();
    compact.unmount();
    render(<AgentNameEditor owner={owner} form="full" />);
    fireEvent.click(screen.getByRole("button", { name: "Use Ostrel Bot" }));
    expect(window.localStorage.getItem(nameKey(owner))).toBeNull();
    expect(field().value).toBe("");
    expect(screen.getByRole("status").textContent).toBe("Saved. Your agent is now called Ostrel Bot.");
    expect(screen.queryByRole("button", { name: "Use Ostrel Bot" })).toBeNull();
  });

  it("a name of spaces and zero-width characters becomes the default", () => {
    window.localStorage.setItem(nameKey(owner), "Iris");
    render(<AgentNameEditor owner={owner} form="compact" />);
    fireEvent.change(field(), { target: { value: " \u200b\u200d " } });
    fireEvent.blur(field());
    expect(window.localStorage.getItem(nameKey(owner))).toBeNull();
    expect(screen.getByRole("status").textContent).toBe("Saved. Your agent is now called Ostrel Bot.");
  });

  it("a rename reaches the home view's name and is sent once, 800 ms later", async () => {
    vi.useFakeTimers({ now: 2_000_000 });
    const writes: unknown[] = [];
    fakeBridge.handle("ostrel_agent_name", (args) => {
      if (args.update) writes.push(args.update);
      return { status: "ok", agentName: null };
    });
    const sync = renderHook(() => useAgentNameSync(owner, true));
    await act(async () => undefined);
    render(<AgentNameEditor owner={owner} form="compact" />);
    fireEvent.change(field(), { target: { value: "Nova" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(sync.result.current).toEqual({ name: "Nova", ownName: "Nova" });
    await act(async () => vi.advanceTimersByTime(799));
    expect(writes).toEqual([]);
    await act(async () => vi.advanceTimersByTime(1));
    expect(writes).toEqual([{ name: "Nova", updatedAt: 2_000_800 }]);
  });

  it("stands in the Agent runtimes section for the signed-in owner", async () => {
    answerAccessCommands();
    fakeBridge.handle("ostrel_account_status", () => ({ sub: owner }));
    fakeBridge.handle("discover_agent_runtimes", () => []);
    fakeBridge.handle("ostrel_local_models", () => []);
    render(
      <PermissionsProvider>
        <OstrelCloudProvider>
          <AgentRuntimesSettings />
        </OstrelCloudProvider>
      </PermissionsProvider>,
    );
    const editor = await screen.findByRole("group", { name: AgentNameTexts.label });
    expect(within(editor).getByRole("textbox", { name: AgentNameTexts.label })).toBeTruthy();
    expect(editor.querySelector("svg")?.getAttribute("width")).toBe("48");
  });
});
