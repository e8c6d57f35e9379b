import { describe, expect, it } from "vitest";
import { fireEvent, render } from "@testing-library/react";
import { ModalDialog } from "@/components/shell/modal_dialog";

describe("ModalDialog", () => {
  it("closes only the topmost dialog on Escape, and none that refuses it", () => {
    const closed: string[] = [];
    const view = render(
      <>
        <ModalDialog label="Settings" onClose={() => closed.push("settings")}>
          <button type="button">inside</button>
        </ModalDialog>
        <ModalDialog label="Update" onClose={() => closed.push("update")}>
          <button type="button">restart</button>
        </ModalDialog>
      </>,
    );
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closed).toEqual(["update"]);

    view.rerender(
      <>
        <ModalDialog label="Settings" onClose={() => closed.push("settings")}>
          <button type="button">inside</button>
        </ModalDialog>
        <ModalDialog label="Update" closeOnEscape={false} onClose={() => closed.push("update")}>
          <button type="button">restart</button>
        </ModalDialog>
      </>,
    );
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closed).toEqual(["update"]);
  });
});
