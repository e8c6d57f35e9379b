import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { answerAccessCommands, fakeBridge } from "./fake_bridge";
import { OstrelCloudProvider } from "@/components/account/account_context";
import { PermissionsProvider } from "@/components/permissions/permissions_provider";
import { IntegrationsView } from "@/components/integrations/integrations_view";
import { forgetStatusCache } from "@/components/integrations/catalogue";
import { LocalServicesPage } from "@/components/integrations/local_services_page";

const flush = async () => {
  for (let round = 0; round < 3; round++) await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
};

const kOwner = "owner-1";

function signedIn() {
  fakeBridge.handle("ostrel_account_status", () => ({ sub: kOwner }));
  fakeBridge.handle("linear_status", () => ({ connected: false }));
  answerAccessCommands();
}

async function show(props: Parameters<typeof IntegrationsView>[0] = {}) {
  const view = render(
    <OstrelCloudProvider>
      <PermissionsProvider>
        <IntegrationsView {...props} />
      </PermissionsProvider>
    </OstrelCloudProvider>,
  );
  await flush();
  return view;
}

const cardStatus = (name: string) => screen.getByRole("article", { name: `${name} integration` }).textContent ?? "";

describe("integrations catalogue", () => {
  it("filters, empties and clears back to all 24 cards", async () => {
    forgetStatusCache();
    signedIn();
    fakeBridge.handle("cloud_integrations_status", () => ({ google: { connected: true } }));
    await show();
    expect(screen.getAllByRole("article")).toHaveLength(24);
    expect(cardStatus("Google Calendar")).toContain("Connected to Ostrel");
    expect(cardStatus("Instagram")).toContain("Manage on this computer");
    fireEvent.click(screen.getByRole("button", { name: "On iPhone" }));
    fireEvent.change(screen.getByRole("searchbox", { name: "Search integrations" }), { target: { value: "nothing like this" } });
    expect(screen.getByText("No integrations match your search.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Clear filters" }));
    expect(screen.getAllByRole("article")).toHaveLength(24);
    expect(screen.getByTestId("integration-count").textContent).toBe("24 integrations");
    expect(screen.getByRole("button", { name: "All" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("shows the same owner's cached statuses at once and refreshes them silently", async () => {
    forgetStatusCache();
    signedIn();
    fakeBridge.handle("cloud_integrations_status", () => ({ gmail: { connected: true } }));
    const first = await show();
    first.unmount();
    fakeBridge.handle("cloud_integrations_status", () => new Promise(() => undefined));
    render(
      <OstrelCloudProvider>
        <PermissionsProvider>
          <IntegrationsView />
        </PermissionsProvider>
      </OstrelCloudProvider>,
    );
    await waitFor(() => expect(screen.getAllByRole("article").length).toBe(24));
    await waitFor(() => expect(cardStatus("Gmail")).toContain("Connected to Ostrel"));
    expect(screen.queryByText("Checking status…")).toBeNull();
  });

  it("keeps the rows and shows the notice when the status cannot be read, and the browser alert", async () => {
    forgetStatusCache();
    signedIn();
    fakeBridge.handle("cloud_integrations_status", () => {
      throw new Error("offline");
    });
    fakeBridge.handle("open_ostrel_page", () => {
      throw new Error("no browser");
    });
    fakeBridge.handle("ostrel_account_service", () => ({ origin: "http://localhost:41234", host: "localhost" }));
    await show();
    expect(screen.getByText(/Account status could not be checked/).textContent).toBe(
      "Account status could not be checked (offline). Connections are unchanged. Refresh to retry, or open the service on Ostrel web.",
    );
    expect(cardStatus("Gmail")).toContain("Status unavailable");
    fireEvent.click(screen.getByRole("article", { name: "Gmail integration" }).querySelector("button")!);
    expect(await screen.findByRole("alert")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("The browser could not open. Visit http://localhost:41234/integrations to manage this connection.");
    expect(fakeBridge.callsOf("open_ostrel_page")).toEqual([{ page: "integrations", integration: "gmail" }]);
  });

  it("opens local sources through the home view and the access page in place", async () => {
    forgetStatusCache();
    signedIn();
    fakeBridge.handle("cloud_integrations_status", () => ({}));
    const opened: string[] = [];
    await show({ onOpenSource: (app) => opened.push(app) });
    fireEvent.click(screen.getByRole("button", { name: "Open Signal" }));
    expect(opened).toEqual(["signal"]);
    fireEvent.click(screen.getByRole("button", { name: "Open Contacts" }));
    expect(screen.getByRole("heading", { name: "Local app access" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "← All integrations" }));
    expect(screen.getAllByRole("article")).toHaveLength(24);
  });

  it("opens the Instagram page and the Photos page from the catalogue in place", async () => {
    forgetStatusCache();
    signedIn();
    fakeBridge.handle("cloud_integrations_status", () => ({}));
    await show();
    fireEvent.click(screen.getByRole("button", { name: "Open Instagram" }));
    await flush();
    expect(screen.getByRole("heading", { level: 1, name: "Instagram" })).toBeTruthy();
    expect(screen.queryByText(/not available in this version/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "← All integrations" }));
    const photos = screen.getAllByRole("article").find((card) => /Photos integration$/.test(card.getAttribute("aria-label") ?? ""))!;
    fireEvent.click(photos.querySelector("button")!);
    await flush();
    expect(document.querySelector(".os-subpage .os-photos-library")).toBeTruthy();
    expect(screen.queryByText(/not available in this version/)).toBeNull();
  });

  it("links to no made-up address outside the desktop program, where the service's address is unknown", async () => {
    forgetStatusCache();
    fakeBridge.setDesktop(false);
    await show();
    expect(screen.getByText(/Open the Ostrel computer app to use local connectors/)).toBeTruthy();
    expect(screen.queryAllByRole("link")).toEqual([]);
    const instagram = screen.getByRole("article", { name: "Instagram integration" });
    expect((within(instagram).getByRole("button", { name: "Open Ostrel web" }) as HTMLButtonElement).disabled).toBe(true);
    expect(fakeBridge.commands()).not.toContain("cloud_integrations_status");
  });
});

describe("local services page", () => {
  it("lists the Ollama models, and the failure text when offline", async () => {
    fakeBridge.handle("list_ollama_models", () => ["llama3.1", "qwen3:8b"]);
    render(<LocalServicesPage />);
    expect(await screen.findByText("qwen3:8b")).toBeTruthy();
    expect(screen.getByText("Online")).toBeTruthy();
    fakeBridge.handle("list_ollama_models", () => {
      throw new Error("");
    });
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect(await screen.findByText("Unable to reach Ollama.")).toBeTruthy();
    expect(screen.getByText("Offline")).toBeTruthy();
  });
});
