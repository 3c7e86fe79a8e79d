"""Class registries and the check that a configuration dictionary fits a class."""
from typing import Dict, Type, TypeVar

C = TypeVar("C")


def get_registry(cls: Type[C]) -> Dict[str, Type[C]]:
    """Return a new mapping from class name to class over `cls` and all its subclasses.

    The subclasses are those the interpreter knows of at the time of the call, so a
    class is found only once its module has been imported. `cls` is entered last and
    therefore wins over a subclass of the same name.
    """

    def _get_all_subclasses(klass):
        subclasses = set(klass.__subclasses__())
        for subclass in list(subclasses):
            subclasses = subclasses | _get_all_subclasses(subclass)
        return subclasses

    registry = {}
    for subclass in _get_all_subclasses(cls):
        registry[subclass.__name__] = subclass
    registry[cls.__name__] = cls
    return registry


def assert_dict_is_config_for_class(d: dict, cls: Type) -> None:
    """Check that `d` is the configuration dictionary of an instance of `cls`."""
    assert d["__class__"] == cls.__name__, (
        f"The supplied dictionary is a config for the {d['__class__']} class, not this class "
        f"which is a {cls.__name__}. Please supply a config for the correct class in order to "
        "instantiate it using from_dict."
    )
