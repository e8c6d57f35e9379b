import { afterEach, beforeEach, vi } from "vitest";
import { cleanup } from "@testing-library/react";

vi.mock("@/lib/bridge", () => import("./fake_bridge"));

const { fakeBridge } = await import("./fake_bridge");

beforeEach(() => {
  fakeBridge.reset();
  window.localStorage.clear();
  window.sessionStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});
