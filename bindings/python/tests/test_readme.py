"""The example of README's section "A host in Python" runs as it stands
and prints what its comments say."""

import os
import re
import subprocess
import sys

import tarvix.session

README = os.path.join(os.path.dirname(__file__), "..", "..", "..", "README.md")


def test_the_readme_example_runs(tmp_path):
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text.split("## A host in Python", 1)[1]
    example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    result = subprocess.run([sys.executable, "-c", example], cwd=str(tmp_path),
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "1 tea green 0",
        "('id', 'name', 'note')",
        "('2', 'café', None)",
        "-401 HLI_NO_CURSOR no cursor of that name, or one without a result descriptor",
    ]


PACKAGE_README = os.path.join(os.path.dirname(__file__), "..", "README.md")


def test_the_database_api_example_runs(tmp_path):
    with open(PACKAGE_README, encoding="utf-8") as f:
        text = f.read()
    section = text.split("## The database API", 1)[1]
    example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    result = subprocess.run([sys.executable, "-c", example], cwd=str(tmp_path),
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    # Through the module in C the key is an int; through ctypes a str.
    key = "2" if tarvix.session.row_loop() == "c" else "'2'"
    assert result.stdout.splitlines() == ["id (%s, 'café')" % key]
