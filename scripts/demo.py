"""What a new user wants to see first: the vector level and the prompt hints."""

import virn_core


def main() -> None:
    print(f"virn_core {virn_core.__version__} running on {virn_core.__simd__}")
    for style in ("tesk_grid", "tesk_grid_rowcount", "tab", "multiline"):
        print(f"\n--- format_hint({style!r}) ---")
        print(virn_core.format_hint(style))


if __name__ == "__main__":
    main()
