import { afterEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { FaceMotion, blinkOpenness, springProgress, kTiming } from "@/components/agent/face_motion";
import { AgentFace, eyeOnCylinder, type FaceClock } from "@/components/agent/agent_face";
import { StatusFace } from "@/components/agent/agent_status_row";

// A frame clock the test advances by hand.
function fakeClock() {
  let now = 0;
  let next = 1;
  const frames = new Map<number, () => void>();
  const clock: FaceClock = {
    now: () => now,
    requestFrame: (callback) => {
      frames.set(next, callback);
      return next++;
    },
    cancelFrame: (handle) => void frames.delete(handle),
  };
  return {
    clock,
    pending: () => frames.size,
    // Moves time on and runs the frames that were waiting.
    step(ms: number) {
      now += ms;
      const due = Array.from(frames.values());
      frames.clear();
      act(() => due.forEach((callback) => callback()));
    },
  };
}

function reduceMotion(on: boolean) {
  window.matchMedia = vi.fn(() => ({ matches: on, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
}

afterEach(() => {
  delete (window as { matchMedia?: unknown }).matchMedia;
});

describe("face motion", () => {
  it.each([
    [149.9, "awake"],
    [150, "yawn"],
    [153.2, "look"],
    [158.2, "asleep"],
  ] as const)("a resting face %d s without activity is %s", (seconds, state) => {
    expect(new FaceMotion("neutral", 0, () => 0.5).idle(seconds)).toBe(state);
  });

  it("a busy expression never idles; activity wakes a sleeping face, which pops", () => {
    expect(new FaceMotion("thinking", 0).idle(500)).toBe("awake");
    const face = new FaceMotion("neutral", 0, () => 0.5);
    expect(face.frame(200.5).z).toBeCloseTo(0.3);
    face.activity(200);
    expect(face.idle(200.1)).toBe("awake");
    expect(face.frame(200.45).bs).toBeLessThan(face.frame(201.5).bs + 0.2);
  });

  it.each([
    [0, 1],
    [0.5, 0.08],
    [1, 1],
  ])("blink openness at %d is %d", (p, s) => {
    expect(blinkOpenness(p)).toBeCloseTo(s);
  });

  it("blinks between 6 and 12 s; a non-resting face always blinks", () => {
    // random 0 → the first event at 6 s, a blink (no glance, no second blink).
    const face = new FaceMotion("thinking", 0, () => 0.99);
    face.frame(0);
    expect(face.frame(11.9).s).toBe(1);
    face.frame(11.94);
    expect(face.frame(11.94 + kTiming.blinkS / 2).s).toBeCloseTo(0.08, 1);
    expect(face.frame(11.94 + kTiming.blinkS).s).toBe(1);
  });

  it("a turn spins to 374 degrees in 0.68 s and is done by 0.84 s", () => {
    const face = new FaceMotion("neutral", 0, () => 0.99);
    face.turn(1);
    expect(face.frame(1 + 0.34).yaw).toBeCloseTo(187);
    expect(face.frame(1 + 0.68).yaw).toBeCloseTo(374);
    expect(face.frame(1.8).yaw).toBeCloseTo(363.5);
    expect(face.frame(1.85).yaw).toBe(0);
  });

  it("a second wobble within 0.25 s is ignored", () => {
    const face = new FaceMotion("neutral", 0, () => 0.99);
    face.wobble(1);
    face.wobble(1.2);
    expect(face.busy(2.05)).toBe(true);
    expect(face.busy(2.11)).toBe(false);
  });

  it("a change of expression settles by 1.2 s", () => {
    expect(springProgress(0, 0.3, 13)).toBe(0);
    expect(Math.abs(1 - springProgress(1.2 - kTiming.squashS, 0.3, 13))).toBeLessThan(0.02);
    const face = new FaceMotion("neutral", 0, () => 0.99);
    face.setExpression("surprised", 1);
    expect(face.busy(1.5)).toBe(true);
    expect(face.frame(2.3).t).toBeCloseTo(21.6, 0);
  });

  it("an eye on the far side of a turn is hidden, one in front narrows", () => {
    expect(eyeOnCylinder(37, 0)).toMatchObject({ x: 37, hidden: false });
    expect(eyeOnCylinder(37, 180).hidden).toBe(true);
    expect(eyeOnCylinder(63, 45).narrow).toBeLessThan(1);
  });
});

describe("animated face", () => {
  const body = (container: HTMLElement) => container.querySelector("g > g")!.getAttribute("transform");

  it("without window focus an idle face waits; a change of expression draws anyway", () => {
    reduceMotion(false);
    vi.spyOn(document, "hasFocus").mockReturnValue(false);
    const frames = fakeClock();
    const { rerender } = render(<AgentFace expression="neutral" size={28} clock={frames.clock} random={() => 0.99} />);
    expect(frames.pending()).toBe(0);
    rerender(<AgentFace expression="happy" size={28} clock={frames.clock} random={() => 0.99} />);
    expect(frames.pending()).toBe(1);
    vi.restoreAllMocks();
  });

  it("draws at most 30 frames a second and follows the expression", () => {
    reduceMotion(false);
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    const frames = fakeClock();
    const { container, rerender } = render(<AgentFace expression="neutral" size={28} clock={frames.clock} random={() => 0.99} />);
    expect(container.querySelector("svg")!.getAttribute("data-animated")).toBe("true");
    frames.step(100);
    const first = body(container);
    frames.step(10);
    expect(body(container)).toBe(first);
    frames.step(30);
    expect(body(container)).not.toBe(first);
    rerender(<AgentFace expression="heart" size={28} clock={frames.clock} random={() => 0.99} />);
    frames.step(2000);
    expect(container.querySelector("path")!.getAttribute("d")).toContain("C-14,-3");
    vi.restoreAllMocks();
  });

  it.each([
    ["under reduced motion", true, 80, undefined],
    ["below 24 pixels", false, 20, undefined],
  ])("is still %s", (_name, reduced, size, animated) => {
    reduceMotion(reduced);
    const frames = fakeClock();
    const { container } = render(<AgentFace expression="sleepy" size={size} animated={animated} clock={frames.clock} />);
    expect(container.querySelector("svg")!.getAttribute("data-animated")).toBe("false");
    expect(frames.pending()).toBe(0);
    expect(container.querySelector("text")!.getAttribute("opacity")).toBe("0.50");
  });

  it("the status face spins in when it turns active and never under reduced motion", () => {
    vi.useFakeTimers();
    reduceMotion(false);
    const frames = fakeClock();
    const { rerender, getByTestId } = render(<StatusFace kind="hidden" expression="neutral" clock={frames.clock} />);
    rerender(<StatusFace kind="thinking" expression="thinking" clock={frames.clock} />);
    const face = getByTestId("bot-status-face");
    expect(face.getAttribute("data-spin")).toBe("true");
    expect(face.className).toContain("os-bot--spin-in");
    expect(face.getAttribute("data-turn-every")).toBe("5200");
    act(() => void vi.advanceTimersByTime(840));
    expect(face.getAttribute("data-spin")).toBe("false");
    rerender(<StatusFace kind="writing" expression="focused" clock={frames.clock} />);
    expect(face.getAttribute("data-spin")).toBe("false");

    reduceMotion(true);
    const still = render(<StatusFace kind="hidden" expression="neutral" clock={frames.clock} />);
    still.rerender(<StatusFace kind="tools" expression="thinking" clock={frames.clock} />);
    const other = still.getAllByTestId("bot-status-face")[1];
    expect(other.getAttribute("data-spin")).toBe("false");
    expect(other.getAttribute("data-reduced-motion")).toBe("true");
  });
});
