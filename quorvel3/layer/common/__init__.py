"""Building blocks shared by the network layers."""
from quorvel3.layer.common.resnet import ResNet
from quorvel3.layer.common.stackcell import DenseBlock

__all__ = ["DenseBlock", "ResNet"]
