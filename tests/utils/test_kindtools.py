import abc
import subprocess
import sys
import textwrap

import pytest

from quorvel3.utils.kindtools import assert_dict_is_config_for_class, get_registry


def test_base_without_subclasses():
    class Lonely:
        pass

    assert get_registry(Lonely) == {"Lonely": Lonely}


def test_diamond_family_collected_once_with_base_last():
    class A:
        pass

    class B(A):
        pass

    class C(A):
        pass

    class D(B, C):
        pass

    registry = get_registry(A)
    assert registry == {"A": A, "B": B, "C": C, "D": D}
    assert list(registry)[-1] == "A"
    sub = get_registry(B)
    assert sub == {"B": B, "D": D} and list(sub)[-1] == "B"
    assert get_registry(A) is not registry  # built afresh on every call


def test_abstract_intermediate_included_and_base_wins_name_clash():
    class Base:
        pass

    class Middle(Base, abc.ABC):
        @abc.abstractmethod
        def run(self): ...

    outer_base = Base

    class Base(Middle):  # noqa: F811 - a subclass that bears the base's name
        pass

    registry = get_registry(outer_base)
    assert registry["Middle"] is Middle
    assert registry["Base"] is outer_base


def test_subclass_found_only_after_its_module_is_imported(tmp_path, monkeypatch):
    (tmp_path / "registry_base_mod.py").write_text("class Plugin:\n    pass\n")
    (tmp_path / "registry_late_mod.py").write_text(
        "from registry_base_mod import Plugin\n\nclass LatePlugin(Plugin):\n    pass\n"
    )
    monkeypatch.syspath_prepend(str(tmp_path))
    for name in ("registry_base_mod", "registry_late_mod"):
        monkeypatch.delitem(sys.modules, name, raising=False)
    import registry_base_mod

    assert list(get_registry(registry_base_mod.Plugin)) == ["Plugin"]
    import registry_late_mod

    assert get_registry(registry_base_mod.Plugin)["LatePlugin"] is registry_late_mod.LatePlugin


class AffineMeta:
    pass


class CategoricalMeta:
    pass


def test_config_check_passes_for_its_class():
    assert assert_dict_is_config_for_class({"__class__": "AffineMeta"}, AffineMeta) is None


def test_config_check_names_both_classes():
    message = (
        "The supplied dictionary is a config for the AffineMeta class, not this class which is a "
        "CategoricalMeta. Please supply a config for the correct class in order to instantiate it "
        "using from_dict."
    )
    with pytest.raises(AssertionError) as info:
        assert_dict_is_config_for_class({"__class__": "AffineMeta"}, CategoricalMeta)
    assert str(info.value) == message


def test_config_check_without_class_key():
    with pytest.raises(KeyError, match="__class__"):
        assert_dict_is_config_for_class({"name": "x"}, AffineMeta)


class DictSubclass(dict):
    pass


@pytest.mark.parametrize(
    "value, got",
    [(None, "NoneType"), (DictSubclass(__class__="AffineMeta"), "DictSubclass"), ([], "list")],
    ids=["none", "dict-subclass", "list"],
)
def test_config_check_requires_exactly_a_dict(value, got):
    with pytest.raises(TypeError, match=rf"^Argument 'd' has incorrect type \(expected dict, got {got}\)"):
        assert_dict_is_config_for_class(value, AffineMeta)


def test_config_check_is_skipped_under_optimisation():
    code = textwrap.dedent(
        """
        from quorvel3.utils.kindtools import assert_dict_is_config_for_class
        assert_dict_is_config_for_class({"__class__": "Other"}, int)
        assert_dict_is_config_for_class({}, int)
        print("skipped")
        """
    )
    result = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip().splitlines()[-1] == "skipped"
