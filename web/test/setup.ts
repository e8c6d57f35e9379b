import { afterEach, beforeEach, vi } from "vitest";
import { cleanup, configure } from "@testing-library/react";

// A loaded machine can take more than the default second to settle a view.
configure({ asyncUtilTimeout: 5000 });

vi.mock("@/lib/bridge", () => import("./fake_bridge"));

const { fakeBridge } = await import("./fake_bridge");
const { forgetServiceAddress } = await import("@/lib/service");

beforeEach(() => {
  fakeBridge.reset();
  forgetServiceAddress();
  window.localStorage.clear();
  window.sessionStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  // A call the desktop router would refuse, or an answer its handler never
  // gives, fails its test, whether or not the view showed the failure.
  const refused = fakeBridge.takeRefusals();
  if (refused.length > 0) throw new Error(`The back end refuses calls of this test, or never answers as it does:\n${refused.join("\n")}`);
});
