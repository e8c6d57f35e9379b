import { describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import { apiHashValid, apiIdValid, linkCodePath, phoneValid } from "@/components/devices/link_rules";
import { LinkCode } from "@/components/devices/link_code";

describe("link code", () => {
  it.each([
    [2, "1001", "M4 4h1v1h-1zM5 5h1v1h-1z"],
    [1, "0", ""],
    [2, "100", ""],
    [0, "", ""],
  ])("size %i modules %j", (size, modules, path) => {
    expect(linkCodePath(size, modules)).toBe(path);
  });

  it("draws the squares in a square with the quiet zone", () => {
    render(<LinkCode size={2} modules="1001" label="WhatsApp link code" />);
    const svg = screen.getByRole("img", { name: "WhatsApp link code" });
    expect(svg.getAttribute("viewBox")).toBe("0 0 10 10");
    expect(svg.querySelectorAll("path")).toHaveLength(1);
  });
});

describe("Telegram sign-in rules", () => {
  it.each([
    ["0123", false],
    ["2147483648", false],
    ["2147483647", true],
    ["1", true],
    ["12345678901", false],
    ["12a", false],
    ["", false],
  ])("API ID %j", (text, valid) => {
    expect(apiIdValid(text)).toBe(valid);
  });

  it.each([
    ["0123456789abcdef0123456789ABCDEF", true],
    ["0123456789abcdef0123456789abcde", false],
    ["0123456789abcdef0123456789abcdeg", false],
  ])("API hash %j", (text, valid) => {
    expect(apiHashValid(text)).toBe(valid);
  });

  it.each([
    ["+65 8123 4567", true],
    [" +6581234567 ", true],
    ["65 8123 4567", false],
    ["+05 8123 4567", false],
    ["+65 12", false],
    ["+1234567890123456789012", false],
  ])("phone %j", (text, valid) => {
    expect(phoneValid(text)).toBe(valid);
  });
});
