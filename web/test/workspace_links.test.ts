import { describe, expect, it } from "vitest";
import { isWorkspacePath } from "@/components/workspace/workspace_links";

describe("workspace paths", () => {
  it.each([
    ["/projects", true],
    ["/projects/", true],
    ["/workspace", true],
    ["/agents", true],
    ["/", false],
    ["/settings", false],
    ["/Projects", false],
    ["/projects/x", false],
    ["projects", false],
    ["", false],
  ])("tells whether %j is a workspace page", (path, expected) => {
    expect(isWorkspacePath(path)).toBe(expected);
  });
});
